// The certificate question and trust on first use seen from the window: a
// wss:// test peer with a certificate made at run time, the real prompt, the
// real store and identities.json, and the server editor's Forget.
#include <gtest/gtest.h>

#include <fstream>

#include <gdk/gdkkeysyms.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "support/error_capture.h"
#include "core/net/errors.h"
#include "ui/certificate_prompt.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/main_window_fixture.h"
#include "ui/modal_test_support.h"
#include "ui/server_manager.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;

net::CertificateInfo sample_info() {
  net::CertificateInfo info;
  info.host = "game.example";
  info.common_name = "other.example";
  info.issuer = "DE, Tarvoss Test, Root";
  info.valid_from = "2026-01-01 00:00:00 UTC";
  info.valid_to = "2027-01-01 00:00:00 UTC";
  info.fingerprint_hex = std::string(64, 'A');
  info.fingerprint = net::fingerprint_display(info.fingerprint_hex);
  info.matches_host = false;
  return info;
}

TEST(CertificatePromptDialog, ShowsEveryValueAsReadableText) {
  net::CertificateInfo info = sample_info();
  ui::CertificatePromptDialog dialog(nullptr, info);
  EXPECT_EQ(dialog.GetTitle(), "Untrusted Certificate");
  EXPECT_EQ(dialog.host_line()->GetValue(), "Hostname mismatch: expected game.example.");
  EXPECT_EQ(dialog.host_line()->GetForegroundColour(), wxColour(200, 50, 50));
  const std::pair<const char*, std::string> rows[] = {
      {"Server host", "game.example"},
      {"Common name", "other.example"},
      {"Subject Alt Names", "(none)"},
      {"Issuer", "DE, Tarvoss Test, Root"},
      {"Valid from", "2026-01-01 00:00:00 UTC"},
      {"Valid to", "2027-01-01 00:00:00 UTC"},
      {"Fingerprint (SHA-256)", info.fingerprint},
  };
  ASSERT_EQ(dialog.value_fields().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    wxTextCtrl* field = dialog.value_fields()[i];
    EXPECT_EQ(ui::get_accessible_name(field), rows[i].first);
    EXPECT_EQ(field->GetValue().utf8_string(), rows[i].second);
    EXPECT_FALSE(field->IsEditable());
    EXPECT_TRUE(field->AcceptsFocusFromKeyboard()) << rows[i].first;
    // A screen reader reads a multi-line field one wrapped line at a time.
    EXPECT_FALSE(field->IsMultiLine()) << rows[i].first;
  }
  auto* trust = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK));
  ASSERT_TRUE(trust);
  EXPECT_EQ(trust->GetLabel(), "Trust Certificate");

  info.matches_host = true;
  info.host.clear();
  info.common_name.clear();
  info.sans = {"a.example", "b.example"};
  info.valid_from.clear();
  ui::CertificatePromptDialog matching(nullptr, info);
  EXPECT_EQ(matching.host_line()->GetValue(), "Hostname matches certificate.");
  EXPECT_EQ(matching.value_fields()[0]->GetValue(), "(unknown)");
  EXPECT_EQ(matching.value_fields()[1]->GetValue(), "(none)");
  EXPECT_EQ(matching.value_fields()[2]->GetValue(), "a.example, b.example");
  EXPECT_EQ(matching.value_fields()[4]->GetValue(), "(unknown)");
}

TEST(CertificatePromptDialog, TrustIsOkAndEverythingElseIsCancel) {
  struct Case {
    const char* what;
    std::function<void(ui::CertificatePromptDialog&)> act;
    int result;
  };
  const Case cases[] = {
      {"Trust Certificate", [](ui::CertificatePromptDialog& d) { test::click_button(&d, wxID_OK); }, wxID_OK},
      {"Cancel", [](ui::CertificatePromptDialog& d) { test::click_button(&d, wxID_CANCEL); }, wxID_CANCEL},
      {"Escape",
       [](ui::CertificatePromptDialog& d) {
         test::focus_window(&d);
         test::press_key(d.value_fields()[0], GDK_KEY_Escape);
       },
       wxID_CANCEL},
      {"closing the window", [](ui::CertificatePromptDialog& d) { d.Close(); }, wxID_CANCEL},
  };
  for (const Case& c : cases) {
    ui::CertificatePromptDialog dialog(nullptr, sample_info());
    EXPECT_EQ(test::run_modal(dialog, [&] { c.act(dialog); }), c.result) << c.what;
  }
}

// What the screen reader says first, and what Enter does, with and without a
// certificate that names the host: the first field carries the whole warning
// as its description, a mismatch is the first field, and Enter then cancels
// instead of trusting.
TEST(CertificatePromptDialog, AHostMismatchIsHeardFirstAndEnterDoesNotTrust) {
  struct Case {
    bool matches_host;
    const char* host_line;
    int default_button;
    int enter_result;
  };
  const Case cases[] = {
      {false, "Hostname mismatch: expected game.example.", wxID_CANCEL, wxID_CANCEL},
      {true, "Hostname matches certificate.", wxID_OK, wxID_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_line);
    net::CertificateInfo info = sample_info();
    info.matches_host = c.matches_host;
    ui::CertificatePromptDialog dialog(nullptr, info);
    EXPECT_EQ(dialog.host_line()->GetValue(), c.host_line);
    EXPECT_TRUE(dialog.host_line()->AcceptsFocusFromKeyboard());
    auto* default_button = dynamic_cast<wxButton*>(dialog.GetDefaultItem());
    ASSERT_TRUE(default_button);
    EXPECT_EQ(default_button->GetId(), c.default_button);
    // Reading starts at the warning when there is one, else at the first value.
    wxWindow* first = c.matches_host ? static_cast<wxWindow*>(dialog.value_fields()[0]) : dialog.host_line();
    // The first field's label, value and description together hold every
    // sentence once.
    const wxString heard = ui::get_accessible_label(first) + " " + static_cast<wxTextCtrl*>(first)->GetValue() + " " +
                           ui::get_accessible_description(first);
    for (const char* sentence : {"The server presented a certificate that could not be verified.", c.host_line,
                                 "If you trust this certificate, Tarvoss will remember it and only reconnect if the "
                                 "fingerprint matches in the future."}) {
      const int at = heard.Find(sentence);
      EXPECT_NE(at, wxNOT_FOUND) << heard;
      if (at != wxNOT_FOUND) {
        EXPECT_EQ(heard.Mid(at + 1).Find(sentence), wxNOT_FOUND) << "twice: " << heard;
      }
    }
    const int result = test::run_modal(dialog, [&] {
      test::focus_window(&dialog);
      ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == first; }));
      // Enter on the host line, where the player starts on a mismatch.
      dialog.host_line()->SetFocus();
      ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == dialog.host_line(); }));
      test::press_key(dialog.host_line(), GDK_KEY_Return);
      pump_until([&] { return !dialog.IsModal(); }, std::chrono::seconds(2));
    });
    EXPECT_EQ(result, c.enter_result);
  }
}

// Answers the certificate prompt whenever the window shows it (inside its
// modal loop), noting what it showed.
class PromptAnswerer {
 public:
  explicit PromptAnswerer(int answer) : answer_(answer) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { poll(); });
    timer_.Start(20);
  }
  ~PromptAnswerer() { timer_.Stop(); }
  int shown = 0;
  std::vector<std::string> host_lines;

 private:
  void poll() {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<ui::CertificatePromptDialog*>(window);
      if (!dialog || !dialog->IsModal()) continue;
      ++shown;
      host_lines.push_back(dialog->host_line()->GetValue().utf8_string());
      if (answer_ == wxID_OK) {
        test::click_button(dialog, wxID_OK);
      } else {
        test::focus_window(dialog);
        test::press_key(dialog->value_fields()[0], GDK_KEY_Escape);
      }
      return;
    }
  }
  int answer_;
  wxTimer timer_;
};

MainWindowFixture::Setup tls_setup() {
  MainWindowFixture::Setup setup;
  setup.peer.tls = true;
  return setup;
}

json identities_entry(MainWindowFixture& f) {
  std::ifstream in(f.dir / "settings" / "identities.json");
  json file = json::parse(in);
  for (const auto& [id, server] : file["servers"].items()) {
    if (id == f.server_id) return server.value("trusted_certificate", json());
  }
  return json();
}

// Opens the window, trusts the certificate at the prompt and waits for the
// session; then closes the window again (the next start comes after).
void trust_on_first_use(MainWindowFixture& f) {
  {
    PromptAnswerer answerer(wxID_OK);
    f.open();
    ASSERT_TRUE(f.wait_connected());
    EXPECT_EQ(answerer.shown, 1);
    EXPECT_EQ(answerer.host_lines, std::vector<std::string>{"Hostname mismatch: expected 127.0.0.1."});
  }
  f.window()->Destroy();
  pump_until([&] { return f.window_gone(); });
}

TEST(CertificateTrust, FirstUseAsksThenTheNextStartConnectsWithoutAsking) {
  MainWindowFixture f(tls_setup());
  ASSERT_NO_FATAL_FAILURE(trust_on_first_use(f));
  json entry = identities_entry(f);
  ASSERT_TRUE(entry.is_object()) << entry.dump();
  EXPECT_EQ(entry["fingerprint"], f.peer->certificate().fingerprint_hex);
  EXPECT_EQ(entry["host"], "127.0.0.1");
  EXPECT_EQ(entry["common_name"], "localhost");
  EXPECT_EQ(entry["pem"], f.peer->certificate().certificate_pem);

  PromptAnswerer answerer(wxID_OK);
  f.open();
  ASSERT_TRUE(f.wait_connected());
  EXPECT_EQ(answerer.shown, 0);
}

TEST(CertificateTrust, CancelAbortsAndStoresNothing) {
  MainWindowFixture f(tls_setup());
  PromptAnswerer answerer(wxID_CANCEL);
  f.boxes.add_answer(wxOK);
  f.open();
  // The history line, then the lost connection.
  ASSERT_TRUE(pump_until([&] { return !f.boxes.calls().empty(); }));
  EXPECT_TRUE(f.spoke("TLS certificate was not trusted; connection aborted."));
  EXPECT_NE(f.boxes.calls()[0].message.Find("Connection lost!"), wxNOT_FOUND);
  EXPECT_EQ(answerer.shown, 1);
  EXPECT_FALSE(f.store->get_trusted_certificate(f.server_id));
  EXPECT_TRUE(identities_entry(f).is_null());
  EXPECT_EQ(f.peer->connection_count(), 0);
}

// A trusted entry that does not match what the server presents (a renewed
// certificate, or an entry without a usable fingerprint): no question, and
// the player hears and reads why, and how to forget the old certificate.
TEST(CertificateTrust, ACertificateOtherThanTheTrustedOneIsRefusedAndExplained) {
  const json entries[] = {
      {{"fingerprint", std::string(64, 'B')}, {"pem", ""}, {"host", "127.0.0.1"}, {"common_name", ""}},
      json::object(),
  };
  for (const json& entry : entries) {
    SCOPED_TRACE(entry.dump());
    MainWindowFixture f(tls_setup());
    f.store->set_trusted_certificate(f.server_id, entry);
    test::ErrorCapture log;
    PromptAnswerer answerer(wxID_OK);
    f.boxes.add_answer(wxOK);
    f.open();
    ASSERT_TRUE(pump_until([&] { return !f.boxes.calls().empty() || f.window_gone(); }));
    EXPECT_EQ(answerer.shown, 0);
    EXPECT_TRUE(log.has("Trusted certificate fingerprint mismatch."));
    EXPECT_TRUE(f.spoke(net::kCertificateChangedText));
    ASSERT_FALSE(f.boxes.calls().empty());
    EXPECT_EQ(f.boxes.calls()[0].caption, "Connection Error");
    EXPECT_NE(f.boxes.calls()[0].message.Find(net::kCertificateChangedText), wxNOT_FOUND) << f.boxes.calls()[0].message;
    EXPECT_EQ(f.peer->connection_count(), 1);  // the upgrade happened, no packet followed
    EXPECT_TRUE(f.peer->packets().empty());
    EXPECT_EQ(f.store->get_trusted_certificate(f.server_id), entry);  // kept until the player forgets it
  }
}

// An entry that cannot match is shown as such in the server editor, and can
// be forgotten there.
TEST(CertificateTrust, AnEntryWithoutAFingerprintIsShownAndCanBeForgotten) {
  MainWindowFixture f(tls_setup());
  f.store->set_trusted_certificate(f.server_id, json::object());
  test::MessageBoxScript boxes({wxYES});
  ui::TrustedCertificateDialog dialog(nullptr, f.store, f.server_id);
  EXPECT_NE(dialog.details_field()->GetValue().Find("no usable fingerprint"), wxNOT_FOUND)
      << dialog.details_field()->GetValue();
  wxButton* forget = dialog.forget_button();
  ASSERT_TRUE(forget->IsEnabled());
  test::click_button(forget->GetParent(), forget->GetId());
  EXPECT_FALSE(f.store->get_trusted_certificate(f.server_id));
  EXPECT_TRUE(identities_entry(f).is_null());
  EXPECT_EQ(dialog.details_field()->GetValue(), "No trusted certificate stored.");
}

TEST(CertificateTrust, AVerifiableCertificateConnectsWithoutAsking) {
  MainWindowFixture f(tls_setup());
  // The peer's own certificate as an extra trusted root: a throw-away trust
  // store beside the system's.
  f.setup().extra_root_certificates_pem = f.peer->certificate().certificate_pem;
  PromptAnswerer answerer(wxID_OK);
  f.open();
  ASSERT_TRUE(f.wait_connected());
  EXPECT_EQ(answerer.shown, 0);
  EXPECT_FALSE(f.store->get_trusted_certificate(f.server_id));
}

TEST(CertificateTrust, ForgettingInTheServerEditorMakesTheNextConnectionAskAgain) {
  MainWindowFixture f(tls_setup());
  ASSERT_NO_FATAL_FAILURE(trust_on_first_use(f));

  {  // Server editor -> Trusted Certificate -> Forget Certificate -> Yes.
    test::MessageBoxScript boxes({wxYES});
    ui::ServerEditorDialog editor(nullptr, f.store, f.server_id);
    editor.set_modal_runner([&](wxDialog& inner) {
      auto& certificate = dynamic_cast<ui::TrustedCertificateDialog&>(inner);
      return test::run_modal(certificate, [&] {
        EXPECT_NE(certificate.details_field()->GetValue().Find(wxString(f.peer->certificate().fingerprint_hex)),
                  wxNOT_FOUND);
        wxButton* forget = certificate.forget_button();
        test::click_button(forget->GetParent(), forget->GetId());
        test::click_button(&certificate, wxID_CANCEL);
      });
    });
    test::click_button(editor.certificate_button()->GetParent(), editor.certificate_button()->GetId());
  }
  EXPECT_TRUE(identities_entry(f).is_null());

  PromptAnswerer answerer(wxID_OK);
  f.open();
  ASSERT_TRUE(f.wait_connected());
  EXPECT_EQ(answerer.shown, 1);
}

ui::CertificatePromptDialog* open_prompt() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<ui::CertificatePromptDialog*>(window);
    if (dialog && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

std::size_t open_prompts() {
  std::size_t count = 0;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<ui::CertificatePromptDialog*>(window);
    if (dialog && dialog->IsModal()) ++count;
  }
  return count;
}

// A player who takes far longer than the connection's time limit to read the
// question: the limit waits meanwhile, so no error box comes over the
// question, and Trust then connects.
TEST(CertificateTrust, TheTimeLimitWaitsWhileThePlayerIsAsked) {
  MainWindowFixture::Setup setup = tls_setup();
  setup.timings.first_connection_limit_ms = 1500;
  MainWindowFixture f(setup);
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> shown_at;
  bool box_over_prompt = false;
  bool answered = false;
  wxTimer player;
  player.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ui::CertificatePromptDialog* prompt = open_prompt();
    if (!prompt || answered) return;
    if (!shown_at) shown_at = Clock::now();
    if (!f.boxes.calls().empty()) box_over_prompt = true;
    if (Clock::now() - *shown_at < std::chrono::milliseconds(4000)) return;
    answered = true;
    test::click_button(prompt, wxID_OK);
  });
  player.Start(20);
  f.open();
  ASSERT_TRUE(pump_until([&] { return answered || f.window_gone() || !f.boxes.calls().empty(); },
                         std::chrono::seconds(20)));
  ASSERT_TRUE(f.wait_connected());
  player.Stop();
  EXPECT_FALSE(box_over_prompt);
  EXPECT_TRUE(f.boxes.calls().empty());
  EXPECT_EQ(identities_entry(f)["fingerprint"], f.peer->certificate().fingerprint_hex);
}

// The server orders a reconnect and the attempt asks about the certificate.
// While the player reads, later attempts neither start a new connection nor
// stack a second question; an entry stored meanwhile (another answer that
// came first) is kept when the player then trusts, and the connection is
// checked against it.
TEST(CertificateTrust, AReconnectWhileThePlayerIsAskedKeepsOneQuestionAndTheFirstEntry) {
  MainWindowFixture::Setup setup = tls_setup();
  setup.timings.reconnect_pause_ms = 50;
  setup.timings.reconnect_interval_ms = 200;
  MainWindowFixture f(setup);
  {
    PromptAnswerer answerer(wxID_OK);
    f.open();
    ASSERT_TRUE(f.wait_connected());
  }
  f.store->clear_trusted_certificate(f.server_id);
  const json first = {{"fingerprint", std::string(64, 'C')}, {"pem", ""}, {"host", "127.0.0.1"}, {"common_name", ""}};

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> shown_at;
  std::size_t most_open = 0;
  int appearances = 0;
  int connections_when_shown = 0;
  int connections_when_answered = -1;
  wxWeakRef<ui::CertificatePromptDialog> seen;
  bool answered = false;
  wxTimer player;
  player.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    most_open = std::max(most_open, open_prompts());
    ui::CertificatePromptDialog* prompt = open_prompt();
    if (!prompt) return;
    if (prompt != seen.get()) {
      ++appearances;
      seen = prompt;
    }
    if (!shown_at) {
      shown_at = Clock::now();
      connections_when_shown = f.peer->failed_handshake_count();
    }
    if (answered || Clock::now() - *shown_at < std::chrono::milliseconds(3000)) return;
    answered = true;
    connections_when_answered = f.peer->failed_handshake_count();
    f.store->set_trusted_certificate(f.server_id, first);
    test::click_button(prompt, wxID_OK);
  });
  player.Start(20);
  f.peer->send({{"type", "disconnect"}, {"reconnect", true}, {"retry_after", 1}});
  ASSERT_TRUE(pump_until([&] { return answered; }, std::chrono::seconds(20)));
  ASSERT_TRUE(pump_until([&] { return f.spoke(net::kCertificateChangedText) || f.window_gone(); }));
  player.Stop();
  EXPECT_EQ(most_open, 1u);
  EXPECT_EQ(appearances, 1);
  EXPECT_EQ(connections_when_answered, connections_when_shown);
  EXPECT_EQ(f.store->get_trusted_certificate(f.server_id), first);
  EXPECT_EQ(identities_entry(f), first);
  EXPECT_TRUE(f.spoke(net::kCertificateChangedText));
  // The attempts end there, with the explanation in the error box.
  ASSERT_TRUE(pump_until([&] { return !f.boxes.calls().empty(); }));
  EXPECT_NE(f.boxes.calls()[0].message.Find(net::kCertificateChangedText), wxNOT_FOUND);
}

}  // namespace
}  // namespace tarvoss
