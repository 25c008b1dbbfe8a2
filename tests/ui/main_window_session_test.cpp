// The session's life around modal dialogs, new logins and the server's
// orders: nothing of one session reaches the next, nothing runs on behind the
// login dialog, and the window never goes away under a dialog's modal loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "core/net/network_manager.h"
#include "ui/document_editor_dialog.h"
#include "ui/main_window_fixture.h"
#include "ui/markdown_viewer_dialog.h"
#include "ui/modal_test_support.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;
using S = shell::SessionState;

// Runs `action` once, from a timer (so also inside modal loops), as soon as
// `condition` holds.
class WhenTrue {
 public:
  // Polling starts in the constructor, so build the object before sending whatever should make the
  // condition true. A modal dialog runs its own loop, in which the timer still ticks.
  WhenTrue(std::function<bool()> condition, std::function<void()> action)
      : condition_(std::move(condition)), action_(std::move(action)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (done || !condition_()) return;
      // Set and stopped before the action runs: the action may open or end a modal loop, and a
      // tick in there must not run it a second time.
      done = true;
      timer_.Stop();
      action_();
    });
    timer_.Start(20);
  }
  // Turns true just before the action starts, so it tells that the condition was met, not that the
  // action has finished.
  bool done = false;

 private:
  std::function<bool()> condition_;
  std::function<void()> action_;
  // Declared last and so destroyed first: no tick can reach the two functions or `done` once they
  // are gone.
  wxTimer timer_;
};

// Finds the first top-level window of type T that is in its modal loop. A dialog that is built but
// not yet modal, or whose loop has ended, does not count; null when there is none.
template <typename T>
T* open_dialog() {
  for (wxWindow* top : wxTopLevelWindows) {
    if (auto* dialog = dynamic_cast<T*>(top); dialog && dialog->IsModal()) return dialog;
  }
  return nullptr;
}

json editor_request() {
  return {{"type", "document_editor"}, {"dialog_id", "d1"}, {"content", "rules"}, {"prompt", "Rules"}};
}

// The editor's modal loop runs inside the pump below, so the disconnect has to come from the
// timer. The window must then end the dialog before it goes itself.
TEST(MainWindowSession, PlainDisconnectWhileTheDocumentEditorIsOpenEndsTheProgramCleanly) {
  MainWindowFixture::Setup setup;
  setup.timings.server_close_delay_ms = 50;
  MainWindowFixture f(setup);
  f.open();
  ASSERT_TRUE(f.wait_connected());
  WhenTrue order([] { return open_dialog<ui::DocumentEditorDialog>() != nullptr; },
                 [&] {
                   // Gives the editor text that was never saved, the case in which closing it has
                   // something to lose.
                   open_dialog<ui::DocumentEditorDialog>()->content_field()->SetValue("half typed");
                   f.peer->send({{"type", "disconnect"}});
                 });
  f.peer->send(editor_request());
  ASSERT_TRUE(pump_until([&] { return f.window_gone(); }));
  // Shows that the editor really was open when the order was sent.
  EXPECT_TRUE(order.done);
  EXPECT_TRUE(f.spoke("Disconnected."));
  EXPECT_TRUE(f.boxes.calls().empty());
  EXPECT_EQ(open_dialog<ui::DocumentEditorDialog>(), nullptr);
}

// A second server for the new login.
struct SecondLogin {
  // A peer of its own, so whatever arrives here was sent by the second session.
  test::WsTestPeer peer;
  ui::Credentials credentials(const MainWindowFixture& f) const {
    ui::Credentials c = f.credentials();
    c.server_url = peer.url();
    return c;
  }
  // value() throws on JSON that is not an object, hence the test before it.
  bool received(const std::string& type) const {
    for (const json& p : peer.packets()) {
      if (p.is_object() && p.value("type", "") == type) return true;
    }
    return false;
  }
};

// The first session leaves two answers owed, one to the edit request and one to the document
// editor. Both must be dropped when the login changes servers.
TEST(MainWindowSession, AnswersOwedToOneSessionNeverReachTheNext) {
  SecondLogin second;
  MainWindowFixture::Setup setup;
  // The login callback needs the fixture, which is built from the setup holding that callback. The
  // pointer is filled in right after construction, before the window opens.
  MainWindowFixture* fixture = nullptr;
  setup.login = [&](wxWindow*) -> std::optional<ui::Credentials> { return second.credentials(*fixture); };
  MainWindowFixture f(setup);
  fixture = &f;
  f.boxes.add_answer(wxOK);
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());

  // An open edit request, then a document, then the server sends the player
  // back to the login dialog while the editor is open.
  f.peer->send({{"type", "request_input"}, {"input_id", "in1"}, {"prompt", "Name"}});
  // The edit request must be in place before the editor opens, or only one answer would be owed.
  ASSERT_TRUE(pump_until([&] { return w.current_mode == "edit"; }));
  WhenTrue order([] { return open_dialog<ui::DocumentEditorDialog>() != nullptr; },
                 [&] {
                   f.peer->send({{"type", "disconnect"}, {"show_message", true}, {"message", "Go"},
                                 {"return_to_login", true}});
                 });
  // Should the editor still be open once the new session runs, the player saves.
  WhenTrue save([&] { return w.session().connected() && w.session().login_number() == 2 &&
                             open_dialog<ui::DocumentEditorDialog>() != nullptr; },
                [&] {
                  auto* editor = open_dialog<ui::DocumentEditorDialog>();
                  editor->content_field()->SetValue("late answer");
                  test::click_button(editor, wxID_SAVE);
                });
  f.peer->send(editor_request());
  // The first session is connected too; only the login number tells the new one from it.
  ASSERT_TRUE(pump_until([&] { return w.session().login_number() == 2 && w.session().connected(); }));
  EXPECT_EQ(w.open_modal_dialogs(), 0);
  EXPECT_EQ(w.current_mode, "list");
  // Had the edit box survived, Enter in it would answer the new server.
  wxCommandEvent enter(wxEVT_TEXT_ENTER);
  // The handler is called directly, because a key press would go to whatever control has the focus
  // now.
  w.on_edit_enter(enter);

  EXPECT_EQ(open_dialog<ui::DocumentEditorDialog>(), nullptr);
  // Packets on one connection arrive in order. Once the marker is there, a stray answer sent
  // before it would be there as well, so the two checks for absence below mean something.
  w.network().send_packet({{"type", "test_marker"}});
  ASSERT_TRUE(second.peer.wait_for_type("test_marker").has_value());
  // Still false: at no tick was the editor found open in the new session.
  EXPECT_FALSE(save.done);
  EXPECT_FALSE(second.received("document_editor"));
  EXPECT_FALSE(second.received("editbox"));
  ASSERT_EQ(f.boxes.calls().size(), 1u);
  EXPECT_EQ(f.boxes.calls()[0].message, "Go\n\nReturning to the login dialog.");
}

// The first connection is accepted, the server orders a reconnect, and the new attempt is turned
// away for maintenance. State and timers are noted at the moment the login dialog would show.
TEST(MainWindowSession, MaintenanceDuringReconnectAttemptsReturnsToLoginWithNoAttemptLeft) {
  MainWindowFixture::Setup setup;
  setup.timings.reconnect_pause_ms = 20;
  setup.timings.reconnect_interval_ms = 150;
  // Stays empty if the login dialog is never reached, which fails the check at the end.
  std::optional<S> state_at_login;
  // A starting value that cannot pass for the expected 0.
  std::size_t timers_at_login = 99;
  ui::MainWindow* window = nullptr;
  setup.login = [&](wxWindow*) -> std::optional<ui::Credentials> {
    state_at_login = window->session().state();
    timers_at_login = window->pending_session_timers();
    return std::nullopt;  // Cancel
  };
  MainWindowFixture f(setup);
  int authorizations = 0;
  f.peer->set_responder([&](const json& p) -> std::vector<json> {
    if (p.value("type", "") != "authorize") return {};
    // The first login is accepted; the reconnect finds the server in maintenance.
    if (++authorizations == 1) return {{{"type", "authorize_success"}, {"username", "alice"}}};
    return {{{"type", "disconnect"}, {"status_mode", "maintenance"}, {"message", "Back at noon."}}};
  });
  auto& w = f.open();
  // Set before the first pump, since the login callback reads the window through this pointer.
  window = &w;
  ASSERT_TRUE(f.wait_connected());
  f.peer->send({{"type", "disconnect"}, {"reconnect", true}, {"retry_after", 1}});
  ASSERT_TRUE(pump_until([&] { return w.session().expecting_reconnect(); }));
  ASSERT_TRUE(pump_until([&] { return f.window_gone(); }));
  ASSERT_EQ(state_at_login, S::returning_to_login);
  // No timer may be left that could start another attempt behind the login dialog.
  EXPECT_EQ(timers_at_login, 0u);
  ASSERT_EQ(f.boxes.calls().size(), 1u);
  EXPECT_EQ(f.boxes.calls()[0].message, "Back at noon.\n\nReturning to the login dialog.");
}

TEST(MainWindowSession, TheServerClosingAfterItsOwnOrderRaisesNoSecondBox) {
  struct Case {
    json order;
    std::size_t boxes;
  };
  const Case cases[] = {
      {{{"type", "disconnect"}, {"show_message", true}, {"message", "Bye."}}, 1},
      {{{"type", "disconnect"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order.dump());
    MainWindowFixture::Setup setup;
    setup.timings.server_close_delay_ms = 50;
    MainWindowFixture f(setup);
    auto& w = f.open();
    ASSERT_TRUE(f.wait_connected());
    f.peer->send(c.order);
    f.peer->close_client();
    // Both the order and the lost socket are queued before the window
    // handles either.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeps instead of pumping, so the window's events pile up while the network side notices the
    // close. The time limit keeps a socket that never drops from hanging the test.
    while (w.network().connected() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(pump_until([&] { return f.window_gone(); }));
    EXPECT_EQ(f.boxes.calls().size(), c.boxes);
    for (const auto& call : f.boxes.calls()) EXPECT_EQ(call.message.find("Connection lost!"), wxString::npos);
  }
}

// The wait for the refresh answer must end early enough for a whole password login to fit into the
// same 1500 ms.
TEST(MainWindowSession, AnUnansweredRefreshLeavesTimeForThePasswordLogin) {
  MainWindowFixture::Setup setup;
  setup.peer.answer_session = false;
  setup.timings.first_connection_limit_ms = 1500;
  MainWindowFixture f(setup);
  // Answers the password login alone; the refresh request gets an empty list, that is, silence.
  f.peer->set_responder([](const json& p) -> std::vector<json> {
    if (p.value("type", "") != "authorize") return {};
    return {{{"type", "authorize_success"}, {"username", "alice"}}};
  });
  ui::Credentials c = f.credentials();
  c.refresh_token = "saved-token";
  f.open(c);
  ASSERT_TRUE(f.wait_connected());
  // Without this the test would also pass if the saved token had never been tried.
  EXPECT_TRUE(f.peer->wait_for_type("refresh_session").has_value());
  EXPECT_TRUE(f.boxes.calls().empty());
}

TEST(MainWindowSession, AnIpv6ServerIsReachedAndNamedWithBrackets) {
  MainWindowFixture::Setup setup;
  setup.peer.address = "::1";
  MainWindowFixture f(setup);
  config::ServerUpdate update;
  update.host = "::1";
  // The host is stored bare. The URL must add the brackets, or the colons of the address would run
  // into the one before the port.
  f.store->update_server(f.server_id, update);
  ui::Credentials c = f.credentials();
  // As the login dialog builds it.
  c.server_url = f.store->get_server_url(f.server_id);
  const std::string url = "ws://[::1]:" + std::to_string(f.peer->port());
  EXPECT_EQ(c.server_url, url);
  f.open(c);
  ASSERT_TRUE(f.wait_connected());
  EXPECT_NE(f.history().find("Connected to " + url + " as alice"), std::string::npos) << f.history();
}

TEST(MainWindowSession, AHangingNameLookupLeavesTheWindowAnsweringAndDiesWithTheSession) {
  // A lookup that answers only when its run gives up on it.
  auto abandoned_seen = std::make_shared<std::atomic<bool>>(false);
  // Shared and captured by value, so the lookup can still use both after the window has gone;
  // atomic, as another thread may write them.
  auto started = std::make_shared<std::atomic<int>>(0);
  MainWindowFixture::Setup setup;
  setup.timings.first_connection_limit_ms = 1500;
  setup.host_lookup = [abandoned_seen, started](const std::string&, const std::function<bool()>& abandoned) {
    ++*started;
    // The 30 seconds only stop a lookup that is never abandoned; the flag then stays false and the
    // test fails.
    test::wait_until([&] { return abandoned(); }, std::chrono::seconds(30));
    *abandoned_seen = abandoned();
    // A usable address even now: had the ended session still used it, the peer would count a
    // connection.
    return std::vector<std::string>{"127.0.0.1"};
  };
  MainWindowFixture f(setup);
  ui::Credentials c = f.credentials();
  // A name rather than an address, so that the lookup is needed.
  c.server_url = "ws://slow.test:" + std::to_string(f.peer->port());
  f.open(c);
  ASSERT_TRUE(pump_until([&] { return started->load() == 1; }));
  // The lookup hangs; keys are still handled.
  f.press(']');
  f.press('[');
  EXPECT_TRUE(f.boxes.calls().empty());
  // The time limit ends the session, and the session's run ends its lookup.
  ASSERT_TRUE(pump_until([&] { return f.window_gone(); }, std::chrono::seconds(10)));
  ASSERT_EQ(f.boxes.calls().size(), 1u);
  EXPECT_NE(f.boxes.calls()[0].message.find("Connection timeout: Could not connect to server."), wxString::npos);
  // The flag is written at the end of the lookup, so it is read only after the lookups have
  // finished.
  EXPECT_TRUE(net::wait_for_host_lookups(std::chrono::seconds(10)));
  EXPECT_TRUE(abandoned_seen->load());
  EXPECT_EQ(f.peer->connection_count(), 0);
}

}  // namespace
}  // namespace tarvoss
