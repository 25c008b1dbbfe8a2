// The main window against a real WebSocket peer: construction, layout and
// focus, history, authorization and the connection lifecycle.
#include <gtest/gtest.h>

#include <thread>

#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "core/net/packet_validator.h"
#include "core/shell/buffer_system.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/main_window_fixture.h"
#include "ui/menu_list.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;

TEST(MainWindow, OpensConnectsAndAuthorizesInOrder) {
  MainWindowFixture f;
  auto& w = f.open();
  // The opening sound and the connecting music come before any packet.
  using Played = test::RecordingSounds::Played;
  // The whole list is compared, so an extra or repeated sound fails too.
  EXPECT_EQ(f.sounds->played(), (std::vector<Played>{{"open.ogg", 1.0}}));
  EXPECT_EQ(f.sounds->current_music_name(), std::optional<std::string>("connectloop.ogg"));
  EXPECT_EQ(w.GetTitle(), "Tarvoss 11");

  auto authorize = f.wait_packet("authorize");
  ASSERT_TRUE(authorize);
  std::vector<std::string> keys;
  for (const auto& [key, value] : authorize->items()) keys.push_back(key);
  // Compared in the order they arrive, which this json type keeps; sorted by name, client_type
  // would come first.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "username", "major", "minor", "patch", "client_type", "platform",
                                            "password"}));
  EXPECT_EQ((*authorize)["username"], "alice");
  EXPECT_EQ((*authorize)["password"], "secret");
  // The same major version as in the window title.
  EXPECT_EQ((*authorize)["major"], 11);

  ASSERT_TRUE(f.wait_connected());
  const std::string url = f.peer->url();
  EXPECT_TRUE(f.spoke("Connecting to " + url + "..."));
  EXPECT_TRUE(f.spoke("Connecting as alice..."));
  // The music stops at once on authorization, and the welcome sound plays.
  EXPECT_FALSE(f.sounds->current_music_name());
  EXPECT_EQ(f.sounds->played(), (std::vector<Played>{{"open.ogg", 1.0}, {"welcome.ogg", 1.0}}));
  // The time limit for the first connection is gone once the login is through; left running, it
  // could end a healthy session.
  EXPECT_EQ(w.connection_timeout_timer(), nullptr);
  // Stops at "(server " because the version after it is the peer's own. The line may come after
  // the session counts as connected, hence the wait.
  ASSERT_TRUE(pump_until([&] { return f.history().find("Connected to " + url + " as alice (server ") != std::string::npos; }));
  // One search for both lines proves that they stand next to each other and in this order.
  EXPECT_NE(f.history().find("Connecting to " + url + "...\nConnecting as alice...\n"), std::string::npos);
}

TEST(MainWindow, RefreshTokenFromAuthorizationIsStoredWithTheAccount) {
  MainWindowFixture f;
  f.peer->set_responder([](const json& p) -> std::vector<json> {
    if (p.value("type", "") != "authorize") return {};
    // The expiry is larger than a signed 32-bit integer can hold (2147483647), so narrowing it on
    // the way to the store would fail the check below.
    return {{{"type", "authorize_success"}, {"username", "alice"}, {"version", "9.9"},
             {"refresh_token", "tok-1"}, {"refresh_expires_at", 4102444800}}};
  });
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  // The token has to reach two places: the credentials the window holds and the account in the
  // store.
  EXPECT_EQ(w.credentials().refresh_token, std::optional<std::string>("tok-1"));
  const json* account = f.store->get_account_by_id(f.server_id, f.account_id);
  ASSERT_NE(account, nullptr);
  EXPECT_EQ((*account)["refresh_token"], "tok-1");
  EXPECT_EQ((*account)["refresh_expires_at"], 4102444800);
  EXPECT_TRUE(pump_until([&] { return f.history().find("(server 9.9)") != std::string::npos; }));
}

// Tab moves through sibling controls in the order of the panel's children, and a label's access
// key leads to the control after it. So the labels are checked in their places along with the
// fields.
TEST(MainWindow, ControlsTabOrderAndAccessibleNames) {
  MainWindowFixture f;
  auto& w = f.open();
  wxWindow* panel = w.GetChildren().front();
  std::vector<wxWindow*> order(panel->GetChildren().begin(), panel->GetChildren().end());
  // Every child counts, hidden ones too; a control added to the panel needs an entry here.
  // Stopping here also keeps the indexing below within the list.
  ASSERT_EQ(order.size(), 9u);
  // An unchecked cast: it holds only while a static text stands at this index.
  EXPECT_EQ(static_cast<wxStaticText*>(order[0])->GetLabel(), "&Menu");
  EXPECT_EQ(order[1], w.menu_list());
  EXPECT_EQ(order[2], w.edit_label());
  EXPECT_EQ(order[3], w.edit_input());
  EXPECT_EQ(order[4], w.edit_input_multiline());
  EXPECT_EQ(static_cast<wxStaticText*>(order[5])->GetLabel(), "&Chat");
  EXPECT_EQ(order[6], w.chat_input());
  EXPECT_EQ(static_cast<wxStaticText*>(order[7])->GetLabel(), "&History");
  EXPECT_EQ(order[8], w.history_text());
  // Both edit fields are children from the start but hidden, so Tab passes over them until a
  // request shows one.
  EXPECT_FALSE(w.edit_input()->IsShown());
  EXPECT_FALSE(w.edit_input_multiline()->IsShown());
  EXPECT_EQ(ui::get_accessible_name(w.history_text()), "History");
  EXPECT_EQ(ui::get_accessible_name(w.chat_input()), "Chat");
  EXPECT_TRUE(w.history_text()->HasFlag(wxTE_READONLY));
}

TEST(MainWindow, HistoryKeepsTheCaretAndHonoursMutedBuffers) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  // Neither the start nor the end of the text, so a caret moved to either would show.
  w.history_text()->SetInsertionPoint(3);
  f.peer->send({{"type", "speak"}, {"text", "hello table"}, {"buffer", "table"}});
  ASSERT_TRUE(pump_until([&] { return f.history().find("hello table\n") != std::string::npos; }));
  EXPECT_EQ(w.history_text()->GetInsertionPoint(), 3);
  EXPECT_TRUE(f.spoke("hello table"));
  EXPECT_EQ(w.last_server_message, std::optional<std::string>("hello table"));

  // muted: shown without speech; empty text: nothing at all.
  f.peer->send({{"type", "speak"}, {"text", "quiet"}, {"muted", true}});
  // Nothing marks the handling of an empty text. The packet after it does: packets are handled in
  // order, so once "new buffer" shows, the two before it are done.
  f.peer->send({{"type", "speak"}, {"text", ""}});
  f.peer->send({{"type", "speak"}, {"text", "new buffer"}, {"buffer", "lobby"}});
  ASSERT_TRUE(pump_until([&] { return f.history().find("new buffer") != std::string::npos; }));
  EXPECT_NE(f.history().find("quiet\n"), std::string::npos);
  EXPECT_FALSE(f.spoke("quiet"));
  EXPECT_EQ(w.last_server_message, std::optional<std::string>("new buffer"));
  // A buffer the window did not know is added at the end of the order when a message first names
  // it.
  EXPECT_EQ(w.buffer_system().buffer_order().back(), "lobby");

  // Muting "all" while it is under review silences everything that follows.
  f.speaker->clear();
  // Acts on the buffer under review, which is still "all" because no review key has been used.
  w.on_buffer_mute_toggle();
  EXPECT_TRUE(f.spoke("Buffer all muted."));
  // The mute is written to the preferences at once, not when the window closes.
  EXPECT_NE(test::read_file(f.dir / "settings/preferences.json").find("\"all\""), std::string::npos);
  f.peer->send({{"type", "speak"}, {"text", "unheard"}});
  // A muted message is neither shown nor spoken but still kept in its buffer, so the buffer is the
  // one place to wait on. Packets that name no buffer go to misc: "quiet" is there already and
  // "unheard" makes two.
  ASSERT_TRUE(pump_until([&] { return w.buffer_system().items("misc").size() >= 2; }));
  EXPECT_EQ(f.history().find("unheard"), std::string::npos);
  EXPECT_FALSE(f.spoke("unheard"));
}

TEST(MainWindow, HistoryStartsEveryMessageOnALineOfItsOwn) {
  MainWindowFixture f;
  auto& w = f.open();
  struct Case {
    const char* before;  // what the box held
    const char* message;
    const char* after;
  };
  // A line break goes in front of the message only when the box holds text that does not end in
  // one. "partial" becomes "partial\nc\n", while "done\n" gets no second break and an empty box no
  // blank first line. The accented case has 4 characters in 5 bytes, which would catch a last
  // character looked up by byte count.
  const std::vector<Case> cases = {
      {"", "a", "a\n"},
      {"done\n", "b", "done\nb\n"},
      {"partial", "c", "partial\nc\n"},
      {"caf\u00e9", "d", "caf\u00e9\nd\n"},
      {"two\nlines", "e", "two\nlines\ne\n"},
  };
  for (const Case& c : cases) {
    w.history_text()->SetValue(wxString::FromUTF8(c.before));
    w.add_history(c.message, "misc", false);
    EXPECT_EQ(w.history_text()->GetValue().utf8_string(), c.after) << c.before;
  }
}

// The speaker tells, on a thread of its own, when speech goes and when it is
// back (its daemon restarted); the history says so, once each, without
// speaking either line.
TEST(MainWindow, HistorySaysWhenSpeechIsUnavailableAndWhenItIsBack) {
  MainWindowFixture f;
  f.open();
  const std::string lost = "Speech output lost. Waiting for speech-dispatcher to come back...";
  const std::string back = "Speech output is back.";
  // Counts each occurrence by searching on from one place past the last hit, so a line added twice
  // gives 2 and fails.
  const auto count = [&](const std::string& line) {
    const std::string text = f.history();
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  for (const bool available : {false, true}) {
    // The join means the speaker has finished telling before the pump starts. The window must have
    // handed the news over to its own thread, where the pump then handles it.
    std::thread([&] { f.speaker->tell_available(available); }).join();
    EXPECT_TRUE(pump_until([&] { return count(available ? back : lost) == 1; })) << available;
  }
  // Counted again after speech came back, since the loop saw the first line before the second
  // event.
  EXPECT_EQ(count(lost), 1U);
  EXPECT_FALSE(f.spoke(lost));
  EXPECT_FALSE(f.spoke(back));
}

// A screen reader reading the history keeps its place (caret and selection)
// while lines arrive, wherever the caret stands; a line that is not valid
// UTF-8 is still shown.
TEST(MainWindow, NewHistoryLinesLeaveTheCaretAndSelectionAlone) {
  MainWindowFixture f;
  auto& w = f.open();
  struct Case {
    const char* before;
    long from, to;  // the selection; from == to is a caret
    std::string message;
    const char* after;
  };
  // The caret at 4 in "one\n" stands at the very end, where a plain append would carry it along.
  // In "one\ntwo" the selection 4 to 7 also ends where the missing line break goes in, and must
  // not grow over it. The byte \xff never occurs in UTF-8; it comes out as the replacement
  // character, the bytes ef bf bd.
  const std::vector<Case> cases = {
      {"one\ntwo\n", 3, 3, "three", "one\ntwo\nthree\n"},
      {"one\n", 4, 4, "two", "one\ntwo\n"},
      {"", 0, 0, "first", "first\n"},
      {"one\ntwo\n", 4, 7, "three", "one\ntwo\nthree\n"},
      {"one\ntwo", 4, 7, "three", "one\ntwo\nthree\n"},
      {"one\n", 0, 4, "bad \xff byte", "one\nbad \xef\xbf\xbd byte\n"},
  };
  for (const Case& c : cases) {
    w.history_text()->SetValue(wxString::FromUTF8(c.before));
    w.history_text()->SetSelection(c.from, c.to);
    // Read back instead of assumed: which end of a selection the caret stands at is up to the
    // platform.
    const long caret = w.history_text()->GetInsertionPoint();
    w.add_history(c.message, "misc", false);
    EXPECT_EQ(w.history_text()->GetValue().utf8_string(), c.after) << c.before;
    // Impossible positions to start with, so a call that filled in nothing would not pass.
    long from = -1, to = -1;
    w.history_text()->GetSelection(&from, &to);
    EXPECT_EQ(from, c.from) << c.before;
    EXPECT_EQ(to, c.to) << c.before;
    EXPECT_EQ(w.history_text()->GetInsertionPoint(), caret) << c.before;
  }
}

// Review starts at the newest message, c. Three steps back say b, then a, then a again because
// there is nothing older; the jump to the newest says c.
TEST(MainWindow, ReviewKeysAnnounceBuffersAndMessages) {
  MainWindowFixture f;
  auto& w = f.open();
  for (const char* text : {"a", "b", "c"}) w.add_history(text, "chats", false);
  f.speaker->clear();
  w.on_next_buffer();  // table
  w.on_next_buffer();  // chats
  EXPECT_EQ(f.speaker->spoken().back().text, "chats. 3 items");
  // Each review announcement cuts off the speech before it, so quick key presses do not queue up.
  EXPECT_TRUE(f.speaker->spoken().back().interrupt);
  w.on_older_message();
  w.on_older_message();
  w.on_older_message();
  w.on_newest_message();
  auto texts = f.speaker->texts();
  // Only the last four texts, as the two buffer announcements come before them.
  EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()), (std::vector<std::string>{"b", "a", "a", "c"}));
}

TEST(MainWindow, ClosingAsksOnlyWhileConnected) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  f.boxes.add_answer(wxNO);
  w.Close();
  // wx destroys a top-level window later, from the event loop. Without this pump the window would
  // still exist even if the No had been ignored.
  test::pump_events();
  ASSERT_FALSE(f.window_gone());
  ASSERT_EQ(f.boxes.calls().size(), 1u);
  EXPECT_EQ(f.boxes.calls()[0].message, "Are you sure you want to exit?");
  EXPECT_EQ(f.boxes.calls()[0].caption, "Confirm Exit");
  // No is the default button, so a stray Enter keeps the player in the game.
  EXPECT_TRUE(f.boxes.calls()[0].style & wxNO_DEFAULT);

  w.session().expect_reconnect();  // not connected
  w.Close();
  EXPECT_TRUE(pump_until([&] { return f.window_gone(); }));
  // Still the one box from before: without a connection the window closes unasked.
  EXPECT_EQ(f.boxes.calls().size(), 1u);
}

TEST(MainWindow, LostConnectionShowsTheServerMessageThenCloses) {
  MainWindowFixture f;
  f.open();
  ASSERT_TRUE(f.wait_connected());
  f.peer->send({{"type", "speak"}, {"text", "You are banned."}});
  // The message must have been handled before the socket goes, because the box quotes the last
  // thing the server said.
  ASSERT_TRUE(pump_until([&] { return f.history().find("You are banned.") != std::string::npos; }));
  f.peer->close_client();
  ASSERT_TRUE(pump_until([&] { return f.window_gone(); }));
  ASSERT_EQ(f.boxes.calls().size(), 1u);
  EXPECT_EQ(f.boxes.calls()[0].caption, "Connection Error");
  EXPECT_EQ(f.boxes.calls()[0].message,
            "Connection lost!\n\nServer message: You are banned.\n\nThe application will now close.");
}

// The peer accepts the connection but never answers the login, so the limit has to cover the login
// as well as the connecting.
TEST(MainWindow, TimeLimitEndsAConnectionThatIsNeverAuthorized) {
  MainWindowFixture::Setup setup;
  setup.peer.answer_session = false;
  setup.timings.first_connection_limit_ms = 300;
  MainWindowFixture f(setup);
  f.open();
  ASSERT_TRUE(pump_until([&] { return f.window_gone(); }));
  ASSERT_EQ(f.boxes.calls().size(), 1u);
  EXPECT_EQ(f.boxes.calls()[0].message,
            "Connection timeout: Could not connect to server.\n\nThe application will now close.");
}

TEST(MainWindow, ALoginThatCannotGoOnEndsWithItsReasonNotATimeOut) {
  // The shipped schema refusing for real. A null field counts as absent, as
  // the handlers read it; a session reply of the wrong kind, or an account
  // without a password, ends the login at once, back in the login dialog.
  struct Case {
    const char* what;
    std::string password;
    // What the peer answers to authorize. The last case leaves it null, as the window gives up
    // there before asking.
    json reply;
    std::string box;  // empty: the login succeeds
  };
  const Case cases[] = {
      {"nulls in the reply", "secret",
       {{"type", "authorize_success"}, {"username", nullptr}, {"version", nullptr}, {"refresh_token", nullptr},
        {"refresh_expires_at", nullptr}, {"session_token", nullptr}, {"session_expires_at", nullptr}},
       ""},
      {"a reply of the wrong kind", "secret", {{"type", "authorize_success"}, {"refresh_expires_at", "soon"}},
       "The server's answer to the login was not valid, so the client could not log in. The server may be running "
       "a version this client does not understand.\n\nReturning to the login dialog."},
      {"no password", "", json(),
       "This account has no saved password, so the client cannot log in. In the login dialog, edit the account, "
       "enter its password, and log in again.\n\nReturning to the login dialog."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainWindowFixture::Setup setup;
    setup.peer.answer_session = false;
    // Keeps the time limit out of play, so the box can only come from the refused login.
    setup.timings.first_connection_limit_ms = 60000;  // far beyond the wait below
    // Takes the place of the default audit, which only notes bad packets; this one makes the
    // window drop them.
    setup.validator = std::make_shared<net::SchemaPacketValidator>(std::filesystem::path(TARVOSS_PACKET_SCHEMA));
    setup.allow_invalid_packets = true;
    int logins = 0;
    setup.login = [&](wxWindow*) -> std::optional<ui::Credentials> {
      ++logins;
      // Cancelling the login closes the window, which is what the wait below looks for.
      return std::nullopt;
    };
    MainWindowFixture f(setup);
    // The responder gets a copy of its own and so does not depend on the loop's case.
    const json reply = c.reply;
    f.peer->set_responder([reply](const json& packet) {
      return packet.value("type", "") == "authorize" ? std::vector<json>{reply} : std::vector<json>{};
    });
    ui::Credentials credentials = f.credentials();
    credentials.password = c.password;
    auto& w = f.open(credentials);
    if (c.box.empty()) {
      ASSERT_TRUE(f.wait_connected());
      EXPECT_TRUE(f.boxes.calls().empty());
      EXPECT_NE(f.history().find("Connected to "), std::string::npos);
      // A refused packet: its details in the history, plain words for the ear.
      f.peer->send({{"type", "menu"}, {"menu_id", 5}});
      ASSERT_TRUE(pump_until([&] { return f.spoke("Ignored an invalid menu packet from the server."); }));
      // The history names the reason and the place in the packet; the check after it makes sure
      // that this text is not read out.
      EXPECT_NE(f.history().find("Ignored invalid server packet #1: expected string or null, found integer (at "
                                 "\"/menu_id\")"),
                std::string::npos);
      EXPECT_FALSE(f.spoke("Ignored invalid server packet #1: expected string or null, found integer (at "
                           "\"/menu_id\")"));
      (void)w;
      continue;
    }
    ASSERT_TRUE(pump_until([&] { return f.window_gone(); }));
    ASSERT_EQ(f.boxes.calls().size(), 1u);
    EXPECT_EQ(f.boxes.calls()[0].caption, "Connection Error");
    EXPECT_EQ(f.boxes.calls()[0].message, c.box);
    // The login dialog comes up once, not again after the Cancel.
    EXPECT_EQ(logins, 1);
  }
}

TEST(MainWindow, ServerRestartReconnectsAndAuthorizesAgain) {
  MainWindowFixture::Setup setup;
  setup.timings.reconnect_pause_ms = 50;
  setup.timings.reconnect_interval_ms = 200;
  MainWindowFixture f(setup);
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  // Half a second is announced as "1 seconds", so a short wait is never told as 0.
  f.peer->send({{"type", "disconnect"}, {"reconnect", true}, {"retry_after", 0.5}});
  ASSERT_TRUE(pump_until([&] { return w.session().expecting_reconnect(); }));
  EXPECT_TRUE(f.spoke("Server is restarting. Reconnecting in 1 seconds..."));
  // With a reconnect expected, the lost socket must not raise the "Connection lost!" box; the
  // empty box list at the end checks that.
  f.peer->close_client();
  // The peer's count includes the first connection, so 2 means that the window came back. The
  // session must also be authorized again.
  ASSERT_TRUE(pump_until([&] { return f.peer->connection_count() >= 2 && w.session().connected(); }));
  EXPECT_TRUE(f.spoke("Reconnecting..."));
  EXPECT_NE(f.history().find("Reconnecting as alice... (attempt 1)"), std::string::npos);
  // The authorized attempt ends the attempts: none is left waiting.
  EXPECT_EQ(w.session().reconnect_attempts(), 0);
  EXPECT_EQ(w.pending_session_timers(), 0u);
  EXPECT_TRUE(f.boxes.calls().empty());
  EXPECT_FALSE(f.window_gone());
}

TEST(MainWindow, ServerDisconnectOrders) {
  struct Case {
    json packet;
    std::string box;  // empty: no box
    bool closes;
  };
  // A message that is asked for but not given falls back to "Disconnected by server."; an order
  // without show_message is only spoken. The window closes in all three cases.
  const std::vector<Case> cases = {
      {{{"type", "disconnect"}, {"show_message", true}, {"message", "Maintenance."}},
       "Maintenance.\n\nThe application will now close.", true},
      {{{"type", "disconnect"}, {"show_message", true}},
       "Disconnected by server.\n\nThe application will now close.", true},
      {{{"type", "disconnect"}}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet.dump());
    MainWindowFixture::Setup setup;
    setup.timings.server_close_delay_ms = 50;
    MainWindowFixture f(setup);
    f.open();
    ASSERT_TRUE(f.wait_connected());
    f.peer->send(c.packet);
    ASSERT_TRUE(pump_until([&] { return f.window_gone(); }));
    if (c.box.empty()) {
      EXPECT_TRUE(f.boxes.calls().empty());
      EXPECT_TRUE(f.spoke("Disconnected."));
    } else {
      ASSERT_EQ(f.boxes.calls().size(), 1u);
      EXPECT_EQ(f.boxes.calls()[0].message, c.box);
    }
  }
}

TEST(MainWindow, ServerStatusIsLoggedAndSpokenOnce) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  w.on_buffer_mute_toggle();  // "all" muted: the status is still heard
  f.speaker->clear();
  f.peer->send({{"type", "server_status"}, {"message", "Restart soon."}, {"resume_at", "12:00"}});
  ASSERT_TRUE(pump_until([&] { return !f.speaker->texts().empty(); }));
  // Comparing the whole list shows that the status was spoken once only. The two fields are joined
  // into one sentence pair: the message, then the availability taken from resume_at.
  EXPECT_EQ(f.speaker->texts(), (std::vector<std::string>{"Restart soon. Expected availability: 12:00."}));
  // The status is also kept in the activity buffer, where the player can review it later.
  EXPECT_EQ(w.buffer_system().items("activity").back()->text, "Restart soon. Expected availability: 12:00.");
}

// Every field the handlers read may be of the wrong type, missing or out of range. A handler must
// skip or replace such a value; an exception that got out of it would end the program.
TEST(MainWindow, HostilePacketsNeverCrashTheWindow) {
  // Malformed on purpose: the schema audit would refuse every one of them.
  MainWindowFixture::Setup setup;
  setup.allow_invalid_packets = true;
  MainWindowFixture f(setup);
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  std::string deep;
  // Deep but within what the connection accepts (deeper ends the run as a bad message).
  for (int i = 0; i < 400; ++i) deep += "[";
  for (int i = 0; i < 400; ++i) deep += "]";
  // Two MiB of text in one message. It is sent muted below, so it loads the history and the buffer
  // but not the speech.
  const std::string huge(2 * 1024 * 1024, 'x');
  // Wrong types in known fields first, then messages that are not objects, a type that is no
  // string or is missing, and last the two oversized ones.
  const std::vector<std::string> texts = {
      R"({"type": "menu", "items": 5})",
      R"({"type": "menu", "items": [1, null, {"text": 3, "id": [], "sound": {}}], "position": "x", "grid_width": -9})",
      R"({"type": "speak", "text": {"a": 1}, "buffer": 3, "muted": "yes"})",
      R"({"type": "play_sound", "name": 7, "volume": "loud", "pan": null, "pitch": []})",
      R"({"type": "play_music", "name": "../../etc/passwd"})",
      R"({"type": "add_playlist", "tracks": "a", "repeats": 1e300})",
      R"({"type": "get_playlist_duration", "request_id": {"x": 1}})",
      R"({"type": "request_input", "prompt": 5, "multiline": "no"})",
      R"({"type": "chat", "convo": 1, "sender": [], "message": null})",
      R"({"type": "update_options_lists", "games": {"a": 1}, "languages": 7})",
      R"({"type": "table_create", "host": 1, "game": {}})",
      R"({"type": "game_list", "games": [1, "x", {"id": {}}]})",
      R"({"type": "server_status", "message": 1, "resume_at": {}})",
      R"([1, 2, 3])",
      R"("just text")",
      R"({"type": 42})",
      R"({"no_type": true})",
      "{\"type\": \"speak\", \"text\": \"" + huge + "\", \"muted\": true}",
      "{\"type\": \"menu\", \"items\": " + deep + "}",
  };
  // Sent as raw text, so that each message reaches the window exactly as written here.
  for (const auto& t : texts) f.peer->send_text(t);
  // An ordinary message at the end as a marker: packets are handled in order, so once it shows,
  // the window has got through all those before it.
  f.peer->send({{"type", "speak"}, {"text", "still here"}});
  ASSERT_TRUE(pump_until([&] { return f.history().find("still here") != std::string::npos; }));
  // The session must survive too: dropping the connection over a bad packet would count as a
  // failure.
  EXPECT_TRUE(w.session().connected());
  EXPECT_FALSE(f.window_gone());
}

}  // namespace
}  // namespace tarvoss
