/*
 * Drives the server editor, account editor and trusted certificate dialogs the way a player would,
 * and checks what they refuse, where they put the focus and what they store. A typical test makes
 * a store, scripts the answers to message boxes, builds a dialog on that store and then types and
 * clicks inside the function given to run_modal. After that it compares the modal result, the
 * recorded boxes and the stored data. The box script has to exist before the click that raises a
 * box. Where persistence matters, the data is read back through a reopened store instead of the
 * one the dialog wrote to.
 */
#include "ui/server_manager.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/config/config_manager.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/login_test_support.h"
#include "ui/modal_test_support.h"
#include "ui/options_dialog.h"

namespace tarvoss {
namespace {

using ui::AccountEditorDialog;
using ui::ServerEditorDialog;
using ui::TrustedCertificateDialog;

// FromUTF8 decodes the dash explicitly; a plain char literal would be converted with the current
// locale and could fail to match the dialog titles.
const wxString kDash = wxString::FromUTF8("\u2014");

// The editor's refusal: one "Validation Error" box with this message.
void expect_one_validation_error(const test::MessageBoxScript& boxes, const char* message) {
  // A failed ASSERT leaves this helper before calls()[0] is read from an empty list; the calling
  // test then goes on with its own checks.
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].message, message);
  EXPECT_EQ(boxes.calls()[0].caption, "Validation Error");
  EXPECT_EQ(boxes.calls()[0].style, wxOK | wxICON_ERROR);
}

// Each row gets its own store, box script and dialog, so a refused row can require the whole store
// to be empty. Display order is shown by the first row: name and host are both blank, yet the
// single message is about the name and the focus goes there.
TEST(ServerEditorDialog, ValidatesInDisplayOrderAndFocusesTheField) {
  // The values index the fields array built after the click, so both must keep the same order,
  // with none first to select the null entry.
  enum Field { none, name, host, port };
  struct Case {
    const char* label;
    const char* name_text;
    const char* host_text;
    const char* port_text;
    const char* message;  // nullptr: saved
    Field focus;
    // Read for saved rows only; refused rows carry 0 as a filler.
    long long stored_port;
  };
  // The limits are tried from both sides: 999 and 65536 are refused, 1000 and 65535 are saved. A
  // lone "-" is no number, while "-8000" is a number out of range. The huge port has more digits
  // than a 64-bit integer can hold and must still get the range message, not the number one. The
  // Arabic digits spell 1000, which would be in range, so that refusal comes from the kind of
  // digit alone. Spaces around a port and a leading plus are accepted.
  const Case cases[] = {
      {"name and host empty", "  ", "", "8000", "Server name cannot be empty.", name, 0},
      {"host empty", "Alpha", " \t", "8000", "Host address cannot be empty.", host, 0},
      {"port empty", "Alpha", "h", "  ", "Port cannot be empty.", port, 0},
      {"port with a letter", "Alpha", "h", "80a0", "Port must be a valid number.", port, 0},
      {"port with inner space", "Alpha", "h", "80 00", "Port must be a valid number.", port, 0},
      {"port a lone sign", "Alpha", "h", "-", "Port must be a valid number.", port, 0},
      {"port in Arabic digits", "Alpha", "h", "\u0661\u0660\u0660\u0660", "Port must be a valid number.", port, 0},
      {"port 999", "Alpha", "h", "999", "Port must be between 1000 and 65535.", port, 0},
      {"port 0", "Alpha", "h", "0", "Port must be between 1000 and 65535.", port, 0},
      {"port negative", "Alpha", "h", "-8000", "Port must be between 1000 and 65535.", port, 0},
      {"port 65536", "Alpha", "h", "65536", "Port must be between 1000 and 65535.", port, 0},
      {"port huge", "Alpha", "h", "99999999999999999999999", "Port must be between 1000 and 65535.", port, 0},
      {"port 1000", "Alpha", "h", "1000", nullptr, none, 1000},
      {"port 65535 with a sign", "Alpha", "h", "+65535", nullptr, none, 65535},
      {"port with spaces around", "Alpha", "h", "  9000 ", nullptr, none, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestStore store;
    // One OK is ready for the error box; a saved row leaves it unused and checks below that no box
    // was raised.
    test::MessageBoxScript boxes({wxOK});
    ServerEditorDialog dialog(nullptr, store.store, std::nullopt);
    wxWindow* focused_field = nullptr;
    const int result = test::run_modal(dialog, [&] {
      test::present(&dialog);
      // ChangeValue sets the text without sending a text event, so the dialog has to read the
      // fields when OK is clicked.
      dialog.name_field()->ChangeValue(wxString::FromUTF8(c.name_text));
      dialog.host_field()->ChangeValue(wxString::FromUTF8(c.host_text));
      dialog.port_field()->ChangeValue(wxString::FromUTF8(c.port_text));
      // The focus is first moved away from all three fields. Otherwise the name field, which has
      // it when a new server is opened, would pass the check without the dialog doing anything.
      dialog.options_button()->SetFocus();
      test::click_button(&dialog, wxID_OK);
      wxWindow* fields[] = {nullptr, dialog.name_field(), dialog.host_field(), dialog.port_field()};
      focused_field = fields[c.focus];
      // Checked inside the modal function, while the refused dialog is still open; saved rows have
      // a null entry and skip it.
      if (focused_field) {
        EXPECT_TRUE(test::focus_lands_on(focused_field));
      }
    });
    if (c.message) {
      // The refusal must leave the dialog running, so that the player can correct the field.
      EXPECT_EQ(result, test::kStillOpen);
      expect_one_validation_error(boxes, c.message);
      EXPECT_FALSE(dialog.get_server_id());
      EXPECT_TRUE(store.store->get_all_servers().empty());
    } else {
      EXPECT_EQ(result, wxID_OK);
      EXPECT_TRUE(boxes.calls().empty());
      // Guards the dereference in the next statement. A failure here ends the whole test,
      // including the rows that follow.
      ASSERT_TRUE(dialog.get_server_id());
      const json* server = store.store->get_server_by_id(*dialog.get_server_id());
      ASSERT_NE(server, nullptr);
      EXPECT_EQ((*server)["port"], json(c.stored_port));
      // JSON equality treats 1000 and 1000.0 as equal, so the type is checked as well.
      EXPECT_TRUE((*server)["port"].is_number_integer());
    }
  }
}

// The host field may carry a scheme and a port of its own. Saved rows check how these are split
// and normalised, and refused rows check the message, with the focus on the host field whatever
// part of the address was wrong.
TEST(ServerEditorDialog, TheHostFieldTakesWhatPlayersTypeAndRefusesWhatCannotConnect) {
  struct Case {
    const char* host_text;
    const char* port_text;
    // Saved: the stored host and port (and the URL the login connects to).
    const char* stored_host;
    long long stored_port;
    const char* url;
    // Refused: the message, with the focus on the host field.
    const char* message;
  };
  const char* const kPath =
      "Host address cannot contain a path. Enter only the server's name or address, and its port if needed.";
  const char* const kRange = "The port in the host address must be between 1000 and 65535.";
  const Case cases[] = {
      {"game.example.org", "8000", "game.example.org", 8000, "ws://game.example.org:8000", nullptr},
      {"game.example.org:9000", "8000", "game.example.org", 9000, "ws://game.example.org:9000", nullptr},
      {"[::1]:9000", "not a port", "[::1]", 9000, "ws://[::1]:9000", nullptr},
      {"::1", "9001", "[::1]", 9001, "ws://[::1]:9001", nullptr},
      {"WSS://play.example.org:9443/", "8000", "wss://play.example.org", 9443, "wss://play.example.org:9443", nullptr},
      {"ws://play.example.org", "8000", "ws://play.example.org", 8000, "ws://play.example.org:8000", nullptr},
      {"game.example.org/tarvoss", "8000", nullptr, 0, nullptr, kPath},
      {"wss://game.example.org:9000/tarvoss", "8000", nullptr, 0, nullptr, kPath},
      {"game.example.org:443", "8000", nullptr, 0, nullptr, kRange},
      {"game.example.org:70000", "8000", nullptr, 0, nullptr, kRange},
      {"game.example.org:80a", "8000", nullptr, 0, nullptr, "The port in the host address must be a valid number."},
      {"game example.org", "8000", nullptr, 0, nullptr, "Host address cannot contain spaces."},
      {"http://game.example.org", "8000", nullptr, 0, nullptr, "Host address can start only with ws:// or wss://."},
      {"[::1", "8000", nullptr, 0, nullptr, "Host address is not a valid server name or IP address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_text);
    test::TestStore store;
    test::MessageBoxScript boxes({wxOK});
    ServerEditorDialog dialog(nullptr, store.store, std::nullopt);
    const int result = test::run_modal(dialog, [&] {
      test::present(&dialog);
      dialog.name_field()->ChangeValue("Alpha");
      dialog.host_field()->ChangeValue(wxString::FromUTF8(c.host_text));
      dialog.port_field()->ChangeValue(wxString::FromUTF8(c.port_text));
      // Takes the focus off the host field, so that finding it there after a refusal shows that
      // the dialog moved it.
      dialog.options_button()->SetFocus();
      test::click_button(&dialog, wxID_OK);
      if (c.message) {
        EXPECT_TRUE(test::focus_lands_on(dialog.host_field()));
      }
    });
    if (c.message) {
      EXPECT_EQ(result, test::kStillOpen);
      expect_one_validation_error(boxes, c.message);
      EXPECT_TRUE(store.store->get_all_servers().empty());
      // Refused rows hold null for the stored host and the URL, which the comparisons below must
      // not reach.
      continue;
    }
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(boxes.calls().empty());
    ASSERT_TRUE(dialog.get_server_id());
    const json* server = store.store->get_server_by_id(*dialog.get_server_id());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ((*server)["host"], c.stored_host);
    EXPECT_EQ((*server)["port"], json(c.stored_port));
    // The port field is updated to the port really used: in the "[::1]:9000" row it changes from
    // "not a port" to "9000".
    EXPECT_EQ(dialog.port_field()->GetValue(), wxString::Format("%lld", c.stored_port));
    // The URL is put together from the stored parts, so it shows that the host was not left with a
    // port of its own that would then appear twice.
    EXPECT_EQ(store.store->get_server_url(*dialog.get_server_id()), c.url);
  }
}

// The port field is left alone here, so its preset 8000 is what gets stored. The scheme in the
// host stays part of the stored host.
TEST(ServerEditorDialog, NewServerIsStoredTrimmedWithDefaultsAndFocusOnName) {
  test::TestStore store;
  test::MessageBoxScript boxes;
  ServerEditorDialog dialog(nullptr, store.store, std::nullopt);
  EXPECT_EQ(dialog.GetTitle(), "Add Server");
  EXPECT_EQ(dialog.GetSize(), wxSize(450, 350));
  EXPECT_EQ(dialog.port_field()->GetValue(), "8000");
  // Accessible names are what a screen reader announces, so they are checked apart from the
  // visible labels.
  EXPECT_EQ(ui::get_accessible_name(dialog.host_field()), "Host Address");
  EXPECT_EQ(ui::get_accessible_name(dialog.port_field()), "Port");
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    EXPECT_TRUE(test::focus_lands_on(dialog.name_field()));
    dialog.name_field()->ChangeValue("  Home  ");
    dialog.host_field()->ChangeValue(" wss://play.example.org ");
    // Line breaks and spaces are cut at both ends of the notes, while the space inside "my box"
    // stays.
    dialog.notes_field()->ChangeValue("\n my box \n");
    test::click_button(&dialog, wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  ASSERT_TRUE(dialog.get_server_id());
  // The next start reads what the editor wrote.
  auto reopened = store.reopen();
  const json* server = reopened->get_server_by_id(*dialog.get_server_id());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ((*server)["name"], "Home");
  EXPECT_EQ((*server)["host"], "wss://play.example.org");
  EXPECT_EQ((*server)["port"], 8000);
  EXPECT_EQ((*server)["notes"], "my box");
}

// Covers three ways to open the editor with an id: a server without a name, an id the store does
// not know, and a complete server that is then changed and saved.
TEST(ServerEditorDialog, EditingFillsTheFieldsAndUpdatesTheSameServer) {
  test::TestStore store;
  test::MessageBoxScript boxes;
  const std::string id = store.store->add_server("Alpha", "alpha.example", 9000, "old notes");
  const std::string unnamed = store.store->add_server("", "nameless.example", 8100);

  {
    // With an empty name the title stops at "Edit Server", without a dash that leads to nothing.
    ServerEditorDialog dialog(nullptr, store.store, unnamed);
    EXPECT_EQ(dialog.GetTitle(), "Edit Server");
  }
  {
    // An unknown id is not an error: the fields start as they do for a new server, with no name
    // and port 8000.
    ServerEditorDialog dialog(nullptr, store.store, std::string("no-such-server"));
    EXPECT_EQ(dialog.name_field()->GetValue(), "");
    EXPECT_EQ(dialog.port_field()->GetValue(), "8000");
  }

  ServerEditorDialog dialog(nullptr, store.store, id);
  EXPECT_EQ(dialog.GetTitle(), "Edit Server " + kDash + " Alpha");
  EXPECT_EQ(dialog.name_field()->GetValue(), "Alpha");
  EXPECT_EQ(dialog.host_field()->GetValue(), "alpha.example");
  EXPECT_EQ(dialog.port_field()->GetValue(), "9000");
  EXPECT_EQ(dialog.notes_field()->GetValue(), "old notes");
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    // For an existing server the focus starts on the options button, whereas a new one starts in
    // the name field.
    EXPECT_TRUE(test::focus_lands_on(dialog.options_button()));
    // Only the host is changed; port and notes have to come back from the fields with the values
    // they were filled with.
    dialog.host_field()->ChangeValue("beta.example");
    test::click_button(&dialog, wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(dialog.get_server_id(), id);
  // Still the two servers added at the top, so the save changed one of them and did not add a
  // third.
  EXPECT_EQ(store.store->get_all_servers().size(), 2u);
  const json* server = store.store->get_server_by_id(id);
  EXPECT_EQ((*server)["host"], "beta.example");
  EXPECT_EQ((*server)["port"], 9000);
  EXPECT_EQ((*server)["notes"], "old notes");
}

TEST(ServerEditorDialog, OptionsProfileAndCertificateButtons) {
  test::TestStore store;
  {  // A new server has no certificate to show yet.
    test::MessageBoxScript boxes({wxOK, wxOK});
    ServerEditorDialog dialog(nullptr, store.store, std::nullopt);
    // The click is addressed through the button's own parent and id, so it does not matter which
    // window inside the dialog holds the button.
    test::click_button(dialog.options_button()->GetParent(), dialog.options_button()->GetId());
    test::click_button(dialog.certificate_button()->GetParent(), dialog.certificate_button()->GetId());
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[0].message,
              "Please click Save to create the server first, then open Options Profile again.");
    EXPECT_EQ(boxes.calls()[0].caption, "Save Required");
    EXPECT_EQ(boxes.calls()[0].style, wxOK | wxICON_INFORMATION);
    EXPECT_EQ(boxes.calls()[1].message,
              "Please click Save to create the server first, then open Trusted Certificate again.");
    EXPECT_EQ(boxes.calls()[1].caption, "Save Required");
    EXPECT_EQ(boxes.calls()[1].style, wxOK | wxICON_INFORMATION);
  }
  {  // A saved server opens the certificate dialog, modally, and nothing else.
    test::MessageBoxScript boxes;
    const std::string id = store.store->add_server("Alpha", "alpha.example", 9000);
    ServerEditorDialog dialog(nullptr, store.store, id);
    wxString details;
    // Starts as the opposite of the expected value, so the check below can pass only if the runner
    // really looked at the button.
    bool forget_enabled = true;
    int shown = 0;
    // The runner takes the place of the normal modal call for dialogs opened from the editor. It
    // is handed the inner dialog and returns its modal result, which lets the test operate a
    // dialog it did not create.
    dialog.set_modal_runner([&](wxDialog& inner) {
      ++shown;
      // A cast to a reference throws if the editor opened some other dialog, so the type is
      // checked without a separate test.
      auto& certificate = dynamic_cast<TrustedCertificateDialog&>(inner);
      return test::run_modal(certificate, [&] {
        // Copied out while the inner dialog is open, because the checks run after the click has
        // returned and should not depend on that dialog still existing.
        details = certificate.details_field()->GetValue();
        forget_enabled = certificate.forget_button()->IsEnabled();
        test::click_button(&certificate, wxID_CANCEL);
      });
    });
    test::click_button(dialog.certificate_button()->GetParent(), dialog.certificate_button()->GetId());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(details, "No trusted certificate stored.");
    EXPECT_FALSE(forget_enabled);
    EXPECT_TRUE(boxes.calls().empty());
  }
}

TEST(ServerEditorDialog, OptionsProfileSaveKeepsTheServersLanguageSubscriptions) {
  // Opened from the editor the options dialog has no language codes, so it
  // shows no subscriptions; saving there must not drop the stored ones.
  test::TestStore store;
  const std::string id = store.store->add_server("Alpha", "alpha.example", 9000);
  // One language on and one off, so that losing the entries and resetting them to a single value
  // would both be noticed.
  const json subscriptions = {{"Czech", true}, {"Elvish", false}};
  store.store->set_client_option(config::KeyPath{"social", "language_subscriptions"}, subscriptions, id, true);
  test::MessageBoxScript boxes({wxOK});
  ServerEditorDialog dialog(nullptr, store.store, id);
  dialog.set_modal_runner([&](wxDialog& inner) {
    auto& options = dynamic_cast<ui::ClientOptionsDialog&>(inner);
    return test::run_modal(options, [&] {
      // An empty list at the moment of saving means that the subscriptions found afterwards came
      // from the store and not from this dialog.
      EXPECT_EQ(options.language_subscriptions()->GetCount(), 0u);
      // A real change to save: finding 35 below proves that the profile was written, so the
      // subscriptions did not survive merely because nothing happened.
      options.music_volume()->SetValue(35);
      test::click_button(options.save_button()->GetParent(), options.save_button()->GetId());
      // Saving leaves the options dialog open, so it has to be closed in a second step for the
      // runner to return.
      test::click_button(options.done_button()->GetParent(), wxID_CANCEL);
    });
  });
  test::click_button(dialog.options_button()->GetParent(), dialog.options_button()->GetId());
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].message, "Server profile settings saved successfully!");
  // Taken as a copy, so the checks below do not depend on how long the reopened store lives.
  const json overrides = store.reopen()->profiles()["server_options"][id];
  EXPECT_EQ(overrides["audio"]["music_volume"], 35);
  EXPECT_EQ(overrides["social"]["language_subscriptions"], subscriptions);
}

// The text is compared right after construction, without showing the dialog, so the details must
// be filled in by then.
TEST(TrustedCertificateDialog, DetailsText) {
  struct Case {
    const char* label;
    bool has_server;
    // No value means that nothing is pinned, which differs from an empty object: that one is a
    // stored entry without a usable fingerprint and can be forgotten.
    std::optional<json> entry;
    const char* text;
    bool can_forget;
  };
  // An entry that cannot match any certificate still pins the server (every
  // connection is refused): it is shown as such, and can be forgotten.
  const std::string unusable =
      "The stored trusted certificate has no usable fingerprint, so every connection to this server is refused. "
      "Forget it to be asked about the server's certificate again.";
  // Sixty-four hex digits count as a usable fingerprint, so the full entry is shown without the
  // warning; the short "AB:CD" gets it.
  const std::string fingerprint(64, 'A');
  const std::string full_text = "Host: play.example\nCommon Name: Example\nFingerprint: " + fingerprint +
                                "\n\nPEM Certificate:\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  // The warning comes first, then the values that exist. The empty common name gets no line at
  // all, and the unusable fingerprint is still listed.
  const std::string some_keys_text = unusable + "\nHost: h\nFingerprint: AB:CD";
  // The rows borrow the c_str() of the strings above, which therefore must stay alive and
  // unchanged while the table is in use. In the full entry the keys are written in another order
  // than the text shows them, so the order of the lines belongs to the dialog. An unknown key such
  // as "other" adds nothing to the text.
  const Case cases[] = {
      {"no server yet", false, std::nullopt, "No server saved yet.", false},
      {"nothing pinned", true, std::nullopt, "No trusted certificate stored.", false},
      {"empty entry", true, json::object(), unusable.c_str(), true},
      {"full entry", true,
       json{{"fingerprint", fingerprint}, {"pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
            {"host", "play.example"}, {"common_name", "Example"}},
       full_text.c_str(), true},
      {"only some keys, some empty, display-form fingerprint", true,
       json{{"host", "h"}, {"common_name", ""}, {"fingerprint", "AB:CD"}}, some_keys_text.c_str(), true},
      {"none of the four", true, json{{"host", ""}, {"other", 1}}, unusable.c_str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestStore store;
    std::optional<std::string> id;
    // Without a server the id stays empty, which leads to the "No server saved yet." text and a
    // disabled button.
    if (c.has_server) {
      id = store.store->add_server("Alpha", "h", 9000);
      if (c.entry) store.store->set_trusted_certificate(*id, *c.entry);
    }
    TrustedCertificateDialog dialog(nullptr, store.store, id);
    EXPECT_EQ(dialog.details_field()->GetValue(), c.text);
    EXPECT_EQ(dialog.forget_button()->IsEnabled(), c.can_forget);
    EXPECT_FALSE(dialog.details_field()->IsEditable());
  }
}

TEST(TrustedCertificateDialog, ForgetAsksFirstAndClearsTheStoredEntry) {
  test::TestStore store;
  const std::string id = store.store->add_server("Alpha", "h", 9000);
  store.store->set_trusted_certificate(id, json{{"fingerprint", "AB"}, {"pem", "P"}, {"host", "h"}});
  // Answers are used up in order: the first press of Forget gets No, the second gets Yes.
  test::MessageBoxScript boxes({wxNO, wxYES});
  TrustedCertificateDialog dialog(nullptr, store.store, id);
  EXPECT_EQ(dialog.GetTitle(), "Trusted Certificate");
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    wxButton* forget = dialog.forget_button();
    test::click_button(forget->GetParent(), forget->GetId());
    EXPECT_TRUE(store.store->get_trusted_certificate(id)) << "No keeps the entry";
    EXPECT_TRUE(forget->IsEnabled());
    test::click_button(forget->GetParent(), forget->GetId());
    EXPECT_FALSE(store.store->get_trusted_certificate(id));
    EXPECT_EQ(dialog.details_field()->GetValue(), "No trusted certificate stored.");
    // Nothing is left to forget, so the button is disabled as soon as the entry is gone, without
    // reopening the dialog.
    EXPECT_FALSE(forget->IsEnabled());
    // A disabled button cannot keep the keyboard focus, so the focus has to move to a control that
    // still works, here the text that has just changed.
    EXPECT_TRUE(test::focus_lands_on(dialog.details_field()));
    test::click_button(&dialog, wxID_CANCEL);  // "&Close"
  });
  // The dialog reports OK even though its close button carries the cancel id; callers cannot use
  // the result to learn whether the entry was forgotten.
  EXPECT_EQ(result, wxID_OK);
  ASSERT_EQ(boxes.calls().size(), 2u);
  EXPECT_EQ(boxes.calls()[0].message, "Remove the trusted certificate for this server?");
  EXPECT_EQ(boxes.calls()[0].caption, "Forget Certificate");
  // wxNO_DEFAULT makes No the answer to a hasty Return, so the entry is not removed by accident.
  EXPECT_EQ(boxes.calls()[0].style, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
  // Written at once: the next start has no entry either.
  EXPECT_FALSE(store.reopen()->get_trusted_certificate(id));
}

// Refused rows check message, focus and an account list that stays empty; saved rows check what a
// reopened store holds.
TEST(AccountEditorDialog, ValidatesInDisplayOrderAndStoresNormalisedValues) {
  // Indexes the fields array in the modal function, so the order must be the same in both places.
  enum Field { none, username, password, email };
  struct Case {
    const char* label;
    const char* username_text;
    const char* password_text;
    const char* email_text;
    bool show_password;
    const char* message;  // nullptr: saved
    Field focus;
    const char* stored_username;
    const char* stored_email;
  };
  // Order is shown by rows with two faults: a blank username hides the empty password, and an
  // empty password hides the invalid address "x". A plus is allowed before the @ but not after it,
  // and an empty address is accepted. Each value is normalised in its own way: " Bob " loses its
  // spaces but keeps its capital, the address is trimmed and put in lower case, and the password
  // is stored exactly as typed, even when it is three spaces.
  const Case cases[] = {
      {"username blank, password empty", "   ", "", "", false, "Username cannot be empty.", username, nullptr, nullptr},
      {"password empty", "bob", "", "x", false, "Password cannot be empty.", password, nullptr, nullptr},
      {"password empty while shown", "bob", "", "", true, "Password cannot be empty.", password, nullptr, nullptr},
      {"email without @", "bob", "pw", "bob.example.org", false, "Invalid email address format.", email, nullptr, nullptr},
      {"email with a space", "bob", "pw", "bob smith@example.org", false, "Invalid email address format.", email, nullptr, nullptr},
      {"email with nothing before @", "bob", "pw", "@example.org", false, "Invalid email address format.", email, nullptr, nullptr},
      {"email with nothing after @", "bob", "pw", "bob@", false, "Invalid email address format.", email, nullptr, nullptr},
      {"email with two @", "bob", "pw", "a@b@c", false, "Invalid email address format.", email, nullptr, nullptr},
      {"email with + after @", "bob", "pw", "a@b+c.org", false, "Invalid email address format.", email, nullptr, nullptr},
      {"email with a non-ASCII letter", "bob", "pw", "j\u00f6rg@example.org", false,
       "Invalid email address format.", email, nullptr, nullptr},
      {"capitals stored lower case", " Bob ", "pw", "  Bob.Smith+tag@Example-Mail.ORG ", false, nullptr, none,
       "Bob", "bob.smith+tag@example-mail.org"},
      {"blank password kept as typed, no email", "bob", "   ", "", false, nullptr, none, "bob", ""},
      {"shown password is read", "bob", "open sesame", "", true, nullptr, none, "bob", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestStore store;
    const std::string server = store.store->add_server("Alpha", "h", 9000);
    test::MessageBoxScript boxes({wxOK});
    AccountEditorDialog dialog(nullptr, store.store, server, std::nullopt, "Alpha");
    const int result = test::run_modal(dialog, [&] {
      test::present(&dialog);
      dialog.username_field()->ChangeValue(wxString::FromUTF8(c.username_text));
      // The toggle is pressed before the password is typed, because it changes which of the two
      // password fields is visible and so which one the next statement fills.
      if (c.show_password) {
        wxButton* show = dialog.show_password_button();
        test::click_button(show->GetParent(), show->GetId());
      }
      dialog.shown_password_field()->ChangeValue(wxString::FromUTF8(c.password_text));
      dialog.email_field()->ChangeValue(wxString::FromUTF8(c.email_text));
      // Notes take no part in the validation, so a focus found on one of the other fields must
      // have been put there by the dialog.
      dialog.notes_field()->SetFocus();
      test::click_button(&dialog, wxID_OK);
      // Built after the click, with the password entry being whichever field is visible; a refusal
      // must not send the focus to a hidden one.
      wxWindow* fields[] = {nullptr, dialog.username_field(), dialog.shown_password_field(), dialog.email_field()};
      if (fields[c.focus]) {
        EXPECT_TRUE(test::focus_lands_on(fields[c.focus]));
      }
    });
    if (c.message) {
      EXPECT_EQ(result, test::kStillOpen);
      ASSERT_EQ(boxes.calls().size(), 1u);
      EXPECT_EQ(boxes.calls()[0].message, c.message);
      EXPECT_EQ(boxes.calls()[0].caption, "Validation Error");
      EXPECT_EQ(boxes.calls()[0].style, wxOK | wxICON_ERROR);
      EXPECT_TRUE(store.store->get_server_accounts(server).empty());
    } else {
      EXPECT_EQ(result, wxID_OK);
      EXPECT_TRUE(boxes.calls().empty());
      ASSERT_TRUE(dialog.get_account_id());
      const auto reopened = store.reopen();
      const json* account = reopened->get_account_by_id(server, *dialog.get_account_id());
      ASSERT_NE(account, nullptr);
      EXPECT_EQ((*account)["username"], c.stored_username);
      // Compared with the typed text itself, since any trimming would lock the player out of an
      // account whose password has spaces at its ends.
      EXPECT_EQ((*account)["password"], c.password_text);
      EXPECT_EQ((*account)["email"], c.stored_email);
    }
  }
}

// The dialog has two password fields, one masked and one plain, and shows one at a time. The
// toggle has to carry the text and the focus over to the other, and saving has to read the visible
// one.
TEST(AccountEditorDialog, ShowAndHidePassword) {
  test::TestStore store;
  const std::string server = store.store->add_server("Alpha", "h", 9000);
  const std::string account = *store.store->add_account(server, "bob", "secret");
  test::MessageBoxScript boxes;
  AccountEditorDialog dialog(nullptr, store.store, server, account);
  EXPECT_EQ(dialog.GetTitle(), "Edit Account");
  EXPECT_EQ(dialog.GetSize(), wxSize(400, 330));
  // Both fields hold the stored password and the same accessible name from the start, the hidden
  // one included, so a screen reader announces the same field after a switch.
  for (wxTextCtrl* field : {dialog.password_field(), dialog.plain_password_field()}) {
    EXPECT_EQ(field->GetName(), "Password");
    EXPECT_EQ(ui::get_accessible_name(field), "Password");
    EXPECT_EQ(field->GetValue(), "secret");
  }
  wxButton* toggle = dialog.show_password_button();
  auto press_toggle = [&] { test::click_button(toggle->GetParent(), toggle->GetId()); };
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    EXPECT_TRUE(test::focus_lands_on(dialog.username_field()));
    EXPECT_TRUE(dialog.password_field()->IsShown());
    EXPECT_FALSE(dialog.plain_password_field()->IsShown());
    EXPECT_EQ(toggle->GetLabel(), "S&how Password");

    press_toggle();
    EXPECT_TRUE(dialog.is_password_shown());
    EXPECT_FALSE(dialog.password_field()->IsShown());
    EXPECT_EQ(toggle->GetLabel(), "&Hide Password");
    EXPECT_TRUE(test::focus_lands_on(dialog.plain_password_field()));
    dialog.plain_password_field()->ChangeValue("changed");

    press_toggle();
    EXPECT_FALSE(dialog.is_password_shown());
    // The text typed into the plain field was carried back to the masked one, replacing "secret".
    EXPECT_EQ(dialog.password_field()->GetValue(), "changed");
    EXPECT_EQ(toggle->GetLabel(), "S&how");
    EXPECT_TRUE(test::focus_lands_on(dialog.password_field()));

    press_toggle();  // shown again, then saved from the plain field
    dialog.plain_password_field()->ChangeValue("changed twice");
    test::click_button(&dialog, wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  // "changed twice" was typed into the plain field only, after the last switch, while the masked
  // field was left at "changed"; the stored value therefore shows which field was read.
  EXPECT_EQ((*store.store->get_account_by_id(server, account))["password"], "changed twice");
}

// The mnemonic letters of every label and button a player can reach, in the
// dialog's tab order: a letter used twice only moves the focus between its
// owners, it never presses or reaches the one the label promises.
std::vector<char> mnemonics(wxWindow* window) {
  std::vector<char> letters;
  for (wxWindow* child : window->GetChildren()) {
    // This is the child's own flag, which is set even while the dialog itself is not on screen.
    // The password field that is out of use is left out with everything inside it.
    if (child->IsShown()) {
      if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxButton*>(child)) {
        const wxString label = child->GetLabel();
        // Comparing i + 1 with the size keeps the look-ahead inside the label, and an empty label
        // is skipped without the underflow that size() - 1 would cause. In "S&how Password" the
        // ampersand at index 1 gives 'h'.
        for (size_t i = 0; i + 1 < label.size(); ++i) {
          if (label[i] == '&' && label[i + 1] != '&') {
            // Mnemonics ignore case, so "&S" and "&s" must end up as the same letter to be found
            // as duplicates.
            letters.push_back(static_cast<char>(wxTolower(label[i + 1])));
            break;
          }
          // Steps over the second ampersand as well, which would otherwise be taken for the start
          // of a mnemonic: in "A && &B" the pair at 2 and 3 is skipped and the one at 5 gives 'b'.
          if (label[i] == '&') ++i;  // "&&" is a plain ampersand
        }
      }
      // Children can be panels with labels and buttons of their own; their letters are added at
      // this point to keep the order of the windows.
      const std::vector<char> inner = mnemonics(child);
      letters.insert(letters.end(), inner.begin(), inner.end());
    }
  }
  return letters;
}

TEST(AccountEditorDialog, MnemonicsAreUniqueWhetherThePasswordIsShownOrNot) {
  test::TestStore store;
  const std::string server = store.store->add_server("Alpha", "h", 9000);
  AccountEditorDialog dialog(nullptr, store.store, server, std::nullopt, "Alpha");
  wxButton* toggle = dialog.show_password_button();
  // The click at the end of each pass prepares the next state. The third pass matters because
  // hiding the password changes the button's label again, and with it possibly the letter.
  for (const char* state : {"hidden", "shown", "hidden again"}) {
    SCOPED_TRACE(state);
    std::vector<char> letters = mnemonics(&dialog);
    // The count guards against a label that lost its mnemonic, which the search for duplicates
    // could not notice.
    EXPECT_EQ(letters.size(), 7u);  // username, password, the toggle, e-mail, notes, save, cancel
    // adjacent_find compares neighbours only, so equal letters have to be sorted next to each
    // other first.
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(std::adjacent_find(letters.begin(), letters.end()), letters.end())
        << "a mnemonic is shared: " << std::string(letters.begin(), letters.end());
    test::click_button(toggle->GetParent(), toggle->GetId());
  }
}

// Alt+S, pressed as a key (GTK's own mnemonic handling), saves wherever the
// focus is; neither Alt+S nor Return ever shows the password on its way.
TEST(EditorDialogs, AltSSavesAndNoDefaultKeyShowsThePassword) {
  enum class Editor { server, account };
  enum class Focus { first_field, password, toggle_button };
  struct Case {
    const char* label;
    Editor editor;
    Focus focus;
    guint key;
    guint modifiers;
  };
  // GDK_MOD1_MASK is the Alt key. The rows start from the places where a key could go wrong: a
  // text field that might take the letter as input, the toggle itself, and Return in the password
  // field, which must press the default button and not the toggle.
  const Case cases[] = {
      {"server editor, Alt+S in the name field", Editor::server, Focus::first_field, GDK_KEY_s, GDK_MOD1_MASK},
      {"account editor, Alt+S in the username field", Editor::account, Focus::first_field, GDK_KEY_s, GDK_MOD1_MASK},
      {"account editor, Alt+S in the password field", Editor::account, Focus::password, GDK_KEY_s, GDK_MOD1_MASK},
      {"account editor, Alt+S on Show Password", Editor::account, Focus::toggle_button, GDK_KEY_s, GDK_MOD1_MASK},
      {"account editor, Return in the password field", Editor::account, Focus::password, GDK_KEY_Return, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestStore store;
    test::MessageBoxScript boxes;
    // Account rows need a server to belong to; for the server editor it is simply another entry
    // beside the new one.
    const std::string server = store.store->add_server("Alpha", "h", 9000);
    if (c.editor == Editor::server) {
      ServerEditorDialog dialog(nullptr, store.store, std::nullopt);
      const int result = test::run_modal(dialog, [&] {
        test::present(&dialog);
        dialog.name_field()->ChangeValue("Beta");
        dialog.host_field()->ChangeValue("example.org");
        test::focus_window(dialog.name_field());
        test::press_key(dialog.name_field(), c.key, c.modifiers);
        // The key travels through the event loop, so the test keeps events running until the save
        // has ended the modal state.
        test::pump_until([&] { return !dialog.IsModal(); });
      });
      EXPECT_EQ(result, wxID_OK);
      ASSERT_TRUE(dialog.get_server_id());
      EXPECT_EQ((*store.store->get_server_by_id(*dialog.get_server_id()))["name"], "Beta");
    } else {
      AccountEditorDialog dialog(nullptr, store.store, server, std::nullopt, "Alpha");
      bool password_shown = false;
      const int result = test::run_modal(dialog, [&] {
        test::present(&dialog);
        dialog.username_field()->ChangeValue("carol");
        dialog.password_field()->ChangeValue("Qx7zebra");
        // The casts give all branches one common pointer type, which the conditional operator
        // needs for different control classes.
        wxWindow* focus = c.focus == Focus::first_field ? static_cast<wxWindow*>(dialog.username_field())
                          : c.focus == Focus::password  ? static_cast<wxWindow*>(dialog.password_field())
                                                        : static_cast<wxWindow*>(dialog.show_password_button());
        test::focus_window(focus);
        test::press_key(focus, c.key, c.modifiers);
        test::pump_until([&] {
          // The flag stays set once the password has been seen in plain text, so a moment between
          // two polls that ends with it hidden again is still reported.
          password_shown = password_shown || dialog.is_password_shown();
          return !dialog.IsModal();
        });
      });
      EXPECT_EQ(result, wxID_OK);
      EXPECT_FALSE(password_shown);
      EXPECT_FALSE(dialog.is_password_shown());
      ASSERT_TRUE(dialog.get_account_id());
      const auto reopened = store.reopen();
      const json* account = reopened->get_account_by_id(server, *dialog.get_account_id());
      ASSERT_NE(account, nullptr);
      EXPECT_EQ((*account)["username"], "carol");
      // The stored password has no extra "s" from the shortcut, so Alt+S did not end up as text in
      // the field.
      EXPECT_EQ((*account)["password"], "Qx7zebra");
    }
    EXPECT_TRUE(boxes.calls().empty());
  }
}

// The token and the expiry are given when the account is created and never touched in the dialog,
// so a save has to change the existing record and not replace it with one built from the fields.
TEST(AccountEditorDialog, EditingKeepsRefreshTokenAndExpiry) {
  test::TestStore store;
  const std::string server = store.store->add_server("Alpha", "h", 9000);
  const std::string account =
      *store.store->add_account(server, "bob", "pw", config::NewAccount{"bob@x.org", "n", "token", 1700000000});
  test::MessageBoxScript boxes;
  AccountEditorDialog dialog(nullptr, store.store, server, account, "Alpha");
  EXPECT_EQ(dialog.GetTitle(), "Edit Account " + kDash + " Alpha");
  EXPECT_EQ(dialog.email_field()->GetValue(), "bob@x.org");
  EXPECT_EQ(dialog.notes_field()->GetValue(), "n");
  const int result = test::run_modal(dialog, [&] {
    dialog.username_field()->ChangeValue("robert");
    test::click_button(&dialog, wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  // The same id as before, so references to this account stay valid after a change of username.
  EXPECT_EQ(dialog.get_account_id(), account);
  const auto reopened = store.reopen();
  const json* stored = reopened->get_account_by_id(server, account);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ((*stored)["username"], "robert");
  EXPECT_EQ((*stored)["refresh_token"], "token");
  EXPECT_EQ((*stored)["refresh_expires_at"], 1700000000);
  EXPECT_EQ((*stored)["email"], "bob@x.org");
}

// The key is sent to a text field and not to the dialog, because a text control with the focus
// sees the key first and could keep it for itself.
TEST(EditorDialogs, EscapeEndsThemWhereverTheFocusIs) {
  test::TestStore store;
  const std::string server = store.store->add_server("Alpha", "h", 9000);
  test::MessageBoxScript boxes;
  {
    ServerEditorDialog dialog(nullptr, store.store, server);
    const int result = test::run_modal(dialog, [&] {
      test::focus_window(dialog.notes_field());
      // Typed but unsaved changes give Escape something to discard; the stored name must still be
      // "Alpha" afterwards.
      dialog.name_field()->ChangeValue("Renamed");
      dialog.notes_field()->ChangeValue("typed");
      test::press_key(dialog.notes_field(), GDK_KEY_Escape);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ((*store.store->get_server_by_id(server))["name"], "Alpha");
  }
  {
    AccountEditorDialog dialog(nullptr, store.store, server, std::nullopt, "Alpha");
    const int result = test::run_modal(dialog, [&] {
      test::focus_window(dialog.notes_field());
      dialog.username_field()->ChangeValue("bob");
      dialog.password_field()->ChangeValue("pw");
      test::press_key(dialog.notes_field(), GDK_KEY_Escape);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // A cancelled new account must leave no id, as a caller could otherwise take it for a saved
    // one.
    EXPECT_FALSE(dialog.get_account_id());
    EXPECT_TRUE(store.store->get_server_accounts(server).empty());
  }
  {
    TrustedCertificateDialog dialog(nullptr, store.store, server);
    const int result = test::run_modal(dialog, [&] {
      test::focus_window(dialog.details_field());
      test::press_key(dialog.details_field(), GDK_KEY_Escape);
    });
    // Escape gives the same result here as the close button, OK, unlike the two editors, which
    // report cancel.
    EXPECT_EQ(result, wxID_OK);
  }
  // One script spans all three dialogs: none of them asks before it drops what was typed.
  EXPECT_TRUE(boxes.calls().empty());
}

}  // namespace
}  // namespace tarvoss
