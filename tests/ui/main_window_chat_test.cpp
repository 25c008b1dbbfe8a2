// The main window's chat box, slash commands, incoming chat, the chat mute
// keys and the games-and-languages exchange, against a real WebSocket peer.
#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include "core/config/credential_store.h"
#include "core/shell/buffer_system.h"
#include "ui/main_window_fixture.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;

// Types a line into the chat box and presses Enter.
void type_chat(ui::MainWindow& w, const std::string& text) {
  // The text goes in first because the handler reads the box when Enter arrives. The Enter event
  // is built by hand and processed directly, so no keyboard focus is needed and the line has been
  // handled by the time this returns.
  w.chat_input()->SetValue(wxString::FromUTF8(text));
  wxCommandEvent enter(wxEVT_TEXT_ENTER, w.chat_input()->GetId());
  enter.SetEventObject(w.chat_input());
  w.chat_input()->GetEventHandler()->ProcessEvent(enter);
}

// Every packet the window sent except the session's own and the test's syncs.
std::vector<json> sent(const MainWindowFixture& f) {
  // client_options is left out because the window sends it on its own account after an options
  // list, which would upset the per-line counts in run_cases. A packet that isn't an object gets
  // an empty type and so stays in the result.
  std::vector<json> out;
  for (const json& p : f.peer->packets()) {
    const std::string type = p.is_object() ? p.value("type", "") : "";
    if (type != "authorize" && type != "test_sync" && type != "client_options") out.push_back(p);
  }
  return out;
}

// The default language is the one in force before any inlang command, so only cases that follow
// such a command pass their own.
json chat(const std::string& convo, const std::string& message, const std::string& language = "English") {
  return {{"type", "chat"}, {"convo", convo}, {"message", message}, {"language", language}};
}

// The defaults describe a line that sends nothing, says nothing and empties the box. A case names
// only what differs: {"."} with no packet expects exactly that.
struct ChatCase {
  std::string typed;
  std::optional<json> packet{};  // what reaches the server, if anything
  std::string spoken{};          // what is spoken, if anything
  bool emptied = true;           // the box is emptied
};

// Cases run in order in the same window, so a setting changed by one line holds for those after
// it.
void run_cases(MainWindowFixture& f, const std::vector<ChatCase>& cases) {
  auto& w = *f.window();
  for (const auto& c : cases) {
    SCOPED_TRACE("typed: '" + c.typed + "'");
    f.speaker->clear();
    // The peer's record grows through the whole test, so each case is judged by its growth: with 4
    // packets before, a line that sends something must leave 5.
    const size_t before = sent(f).size();
    type_chat(w, c.typed);
    // The marker is sent after the line's own packets, so once it has arrived they have too.
    // Without this wait the check that nothing was sent could pass too early.
    ASSERT_TRUE(f.sync_sent());
    const auto after = sent(f);
    if (c.packet) {
      // This has to stop the case on failure, since back() on an empty list is undefined.
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back(), *c.packet);
    } else {
      EXPECT_EQ(after.size(), before);
    }
    if (c.spoken.empty()) {
      EXPECT_TRUE(f.speaker->texts().empty());
    } else {
      ASSERT_EQ(f.speaker->texts().size(), 1u);
      EXPECT_EQ(f.speaker->texts()[0], c.spoken);
    }
    EXPECT_EQ(w.chat_input()->IsEmpty(), c.emptied);
  }
}

TEST(MainWindowChat, TypedLinesBecomeChatCommandsOrSpokenReplies) {
  MainWindowFixture f;
  f.open();
  ASSERT_TRUE(f.wait_connected());
  // A default-constructed json is null, which is what /setvis without an argument must send as its
  // state.
  const json null;
  // Outer blanks are trimmed, and a first word starting with a dot picks the global conversation
  // and is dropped, so ".x word" sends "word". A lone dot sends nothing but empties the box,
  // whereas a blank line stays in it. Command names are case-sensitive: "/admins" is a known
  // command with its own packet, while "/ADMINS" goes out as a plain slash_command with its
  // spelling kept. Known commands with a wrong number of arguments are answered by speech alone.
  // With no language table yet, the code in the inlang reply is empty.
  run_cases(f, {
      {"hello there", chat("local", "hello there")},
      {"  padded  ", chat("local", "padded")},
      {". hello there", chat("global", "hello there")},
      {".x word", chat("global", "word")},
      {".", std::nullopt},
      {"   ", std::nullopt, "", false},
      {"/dance with me", json{{"type", "slash_command"}, {"command", "dance"}, {"args", "with me"}}},
      {"/ADMINS", json{{"type", "slash_command"}, {"command", "ADMINS"}, {"args", ""}}},
      {"/admins", json{{"type", "admins_cmd"}}},
      {"/admins now", std::nullopt, "admins takes at most 0 arguments."},
      {"/bcast hi all", json{{"type", "broadcast_cmd"}, {"message", "hi all"}}},
      {"/setpw two words", json{{"type", "set_table_pw_cmd"}, {"password", "two words"}}},
      {"/setvis", json{{"type", "set_table_visibility_cmd"}, {"state", null}}},
      {"/setvis on", json{{"type", "set_table_visibility_cmd"}, {"state", true}}},
      {"/langsub", std::nullopt, "langsub requires at least 1 arguments."},
      {"/inlang", std::nullopt, "Input language is currently English ()."},
  });
}

TEST(MainWindowChat, LanguageCommandsUseTheServersTableAndTheChosenLanguageIsSent) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  f.peer->send({{"type", "update_options_lists"}, {"languages", {{"en", "English"}, {"fr", "French"}}}});
  // The window answers the lists with its options, so this packet shows that the language table is
  // in place before the commands look anything up.
  ASSERT_TRUE(f.wait_packet("client_options"));
  // A language may be given by code or by name in either case: "FR" finds French and "english"
  // finds English. The order matters, as the two chat lines at the end carry French only because
  // /inlang fr came before them.
  run_cases(f, {
      {"/inlang", std::nullopt, "Input language is currently English (en)."},
      {"/langsub fr", std::nullopt, "The state parameter is required."},
      {"/langsub xx on", std::nullopt, "xx is not a valid language name or ISO code."},
      {"/langsub FR yes", std::nullopt, "Enabled incoming chats in French."},
      {"/langsub english off", std::nullopt, "Disabled incoming chats in English."},
      {"/inlang fr", std::nullopt, "Input language set to French (fr)."},
      {"bonjour", chat("local", "bonjour", "French")},
      {". salut", chat("global", "salut", "French")},
  });
  // This is read from the disk, so it proves that the commands saved their changes, while the
  // check on client_options covers the window's own copy.
  const json social = f.profiles_file()["server_options"][f.server_id]["social"];
  EXPECT_EQ(social["chat_input_language"], "French");
  EXPECT_EQ(social["language_subscriptions"], (json{{"French", true}, {"English", false}}));
  EXPECT_EQ(w.client_options["social"]["chat_input_language"], "French");

  // The next options packet carries the changes.
  w.send_client_options_to_server();
  ASSERT_TRUE(f.sync_sent());
  // The reply to the lists is already in the record, so the packet with the changes is the last
  // one, not the first.
  const json options = f.packets("client_options").back()["options"];
  EXPECT_EQ(options["social"]["chat_input_language"], "French");
  EXPECT_EQ(options["social"]["language_subscriptions"]["French"], true);
}

TEST(MainWindowChat, IncomingChatIsSpokenWithItsSoundAndKeptInTheChatsBuffer) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  using Played = test::RecordingSounds::Played;
  struct Case {
    json packet;
    std::string text;
    std::string sound;
  };
  const std::vector<Case> cases = {
      {{{"type", "chat"}, {"convo", "global"}, {"sender", "bob"}, {"message", "hi"}}, "bob globally: hi", "chat.ogg"},
      {{{"type", "chat"}, {"convo", "global"}, {"sender", "eve"}, {"message", "yo"}}, "eve globally: yo", "chat.ogg"},
      {{{"type", "chat"}, {"convo", "local"}, {"sender", "bob"}, {"message", "gg"}}, "bob: gg", "chatlocal.ogg"},
      {{{"type", "chat"}, {"convo", "local"}, {"sender", "eve"}, {"message", "wp"}}, "eve: wp", "chatlocal.ogg"},
  };
  // Both conversations get two senders, so that the name in the text and the sound are seen to
  // vary independently: the sound follows convo alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    f.sounds->clear();
    f.speaker->clear();
    f.peer->send(c.packet);
    // The marker follows the chat on the same connection, so the chat has been fully handled once
    // the marker shows up in the window.
    ASSERT_TRUE(f.sync_received());
    EXPECT_EQ(f.speaker->texts(), std::vector<std::string>{c.text});
    EXPECT_EQ(w.buffer_system().items("chats").back()->text, c.text);
    EXPECT_NE(f.history().find(c.text + "\n"), std::string::npos);
    // Comparing the whole list also rules out a second sound for the same message.
    EXPECT_EQ(f.sounds->played(), (std::vector<Played>{{c.sound, 1.0}}));
  }

  // "chats" muted and under review: still spoken, not shown.
  w.on_next_buffer();
  w.on_next_buffer();
  w.on_buffer_mute_toggle();
  f.speaker->clear();
  f.peer->send({{"type", "chat"}, {"convo", "local"}, {"sender", "bob"}, {"message", "quiet"}});
  ASSERT_TRUE(f.sync_received());
  EXPECT_TRUE(f.spoke("bob: quiet"));
  EXPECT_EQ(f.history().find("quiet"), std::string::npos);
  // Muting keeps the line out of the visible history only; the buffer still stores it.
  EXPECT_EQ(w.buffer_system().items("chats").back()->text, "bob: quiet");
}

TEST(MainWindowChat, MuteKeysToggleSpeakAndStoreTheOption) {
  MainWindowFixture f;
  // There is no wait for the connection here: the keys work on the stored options, whether or not
  // the session is up.
  auto& w = f.open();
  struct Case {
    void (ui::MainWindow::*key)();
    std::string spoken;
    const char* option;
    bool stored;
  };
  // The two keys are interleaved so that each unmute comes after the other option has changed. A
  // state shared between them would give the wrong words on the third press.
  const std::vector<Case> cases = {
      {&ui::MainWindow::on_toggle_table_chat, "Table chat muted", "mute_table_chat", true},
      {&ui::MainWindow::on_toggle_global_chat, "Global chat muted", "mute_global_chat", true},
      {&ui::MainWindow::on_toggle_table_chat, "Table chat unmuted", "mute_table_chat", false},
      {&ui::MainWindow::on_toggle_global_chat, "Global chat unmuted", "mute_global_chat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spoken);
    f.speaker->clear();
    (w.*c.key)();
    ASSERT_EQ(f.speaker->spoken().size(), 1u);
    EXPECT_EQ(f.speaker->spoken()[0].text, c.spoken);
    EXPECT_FALSE(f.speaker->spoken()[0].interrupt);
    // The saved file and the window's copy are checked separately, since either could be left
    // behind by a toggle.
    EXPECT_EQ(f.profiles_file()["server_options"][f.server_id]["social"][c.option], c.stored);
    EXPECT_EQ(w.client_options["social"][c.option], c.stored);
  }
}

TEST(MainWindowChat, WithoutAStoreMuteKeysAreSilentAndNoOptionsAreSent) {
  MainWindowFixture::Setup setup;
  // Without a store the credentials carry no config manager and no server or account id, so the
  // window has nowhere to keep options.
  setup.with_store = false;
  MainWindowFixture f(setup);
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  w.on_toggle_table_chat();
  w.on_toggle_global_chat();
  // Other speech, such as connection messages, is allowed. Both toggles' replies contain " chat ",
  // as in "Table chat muted", so that piece is enough to catch either.
  for (const auto& t : f.speaker->texts()) EXPECT_EQ(t.find(" chat "), std::string::npos) << t;
  f.peer->send({{"type", "update_options_lists"}, {"languages", {"Czech", "German"}}});
  ASSERT_TRUE(f.sync_received());
  // A plain list has no codes, so each name serves as its own code.
  EXPECT_EQ(w.lang_codes, (json{{"Czech", "Czech"}, {"German", "German"}}));
  // The two syncs must come in this order. The first proves that the window has handled the lists,
  // the second that anything it sent in response has arrived, and only then does an empty result
  // mean that no options were sent.
  ASSERT_TRUE(f.sync_sent());
  EXPECT_TRUE(f.packets("client_options").empty());
  EXPECT_FALSE(std::filesystem::exists(f.dir / "settings/option_profiles.json"));
}

// Keys of a map, in order.
std::vector<std::string> keys(const json& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map.items()) out.push_back(key);
  return out;
}

TEST(MainWindowChat, OptionsListsMergeIntoTheProfilesAndTheOptionsGoToTheServer) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  auto options_sent = [&] { return f.packets("client_options").size(); };

  // Map form; no override for this server yet.
  f.peer->send({{"type", "update_options_lists"},
                {"games", {{{"name", "Chess"}, {"id", "chess"}}}},
                {"languages", {{"en", "English"}, {"fr", "French"}}}});
  // Waiting for an exact count tells this reply from later ones, which wait_packet could not do
  // because it returns the first match.
  ASSERT_TRUE(pump_until([&] { return options_sent() == 1; }));
  json defaults = f.profiles_file()["client_options_defaults"];
  // New games start with notifications on, new languages with their subscription off.
  EXPECT_EQ(defaults["local_table"]["creation_notifications"]["Chess"], true);
  EXPECT_EQ(defaults["social"]["language_subscriptions"], (json{{"English", false}, {"French", false}}));
  EXPECT_EQ(w.lang_codes, (json{{"en", "English"}, {"fr", "French"}}));
  EXPECT_EQ(w.games_list, (json{{{"name", "Chess"}, {"id", "chess"}}}));
  // A merge alone doesn't create an override; that takes a choice by the player, such as the
  // langsub command below.
  EXPECT_FALSE(f.profiles_file()["server_options"].contains(f.server_id));

  // The player subscribes to English on this server (an override entry), then
  // the server sends the languages as a list in another order, with one more
  // game and one more language.
  type_chat(w, "/langsub en on");
  f.peer->send({{"type", "update_options_lists"},
                {"games", {{{"name", "Go"}}, {{"name", "Chess"}}}},
                {"languages", {"French", "English", "German"}}});
  ASSERT_TRUE(pump_until([&] { return options_sent() == 2; }));
  const json profiles = f.profiles_file();
  defaults = profiles["client_options_defaults"];
  const json entry = profiles["server_options"][f.server_id];
  // Languages follow the order of the latest list, so French now precedes English although the
  // first list had them the other way round.
  EXPECT_EQ(keys(defaults["social"]["language_subscriptions"]), (std::vector<std::string>{"French", "English", "German"}));
  // The player's choice survives the merge: English stays true, while French and German get the
  // default false.
  EXPECT_EQ(entry["social"]["language_subscriptions"], (json{{"French", false}, {"English", true}, {"German", false}}));
  EXPECT_EQ(keys(entry["social"]["language_subscriptions"]), (std::vector<std::string>{"French", "English", "German"}));
  // Chess was already in the defaults, so Go is added behind it. The override had no games yet and
  // takes both in list order, Go first.
  EXPECT_EQ(defaults["local_table"]["creation_notifications"], (json{{"Chess", true}, {"Go", true}}));
  EXPECT_EQ(entry["local_table"]["creation_notifications"], (json{{"Go", true}, {"Chess", true}}));
  EXPECT_EQ(w.lang_codes, (json{{"French", "French"}, {"English", "English"}, {"German", "German"}}));
  // The options sent are the merged ones.
  EXPECT_EQ(f.packets("client_options").back()["options"], f.store->get_client_options(f.server_id));
  EXPECT_EQ(f.packets("client_options").back()["options"]["social"]["language_subscriptions"]["English"], true);
  EXPECT_EQ(w.client_options, f.store->get_client_options(f.server_id));

  // The same lists again: nothing is saved (the file is not even written
  // back), but the options go out again.
  std::filesystem::remove(f.store->profiles_path());
  f.peer->send({{"type", "update_options_lists"},
                {"games", {{{"name", "Go"}}, {{"name", "Chess"}}}},
                {"languages", {"French", "English", "German"}}});
  ASSERT_TRUE(pump_until([&] { return options_sent() == 3; }));
  EXPECT_FALSE(std::filesystem::exists(f.store->profiles_path()));
  EXPECT_EQ(f.packets("client_options").back()["options"], f.store->get_client_options(f.server_id));
}

TEST(MainWindowChat, HostileNamesStayPlainKeysOfTheProfiles) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  const std::string long_name(5000, 'q');
  // Option paths are split at slashes, as in "social/mute_table_chat", so a name like "a/b" would
  // become a nested map if it were ever joined into such a path. The quotes, the backslash, the
  // empty name and the very long one test that keys survive being written and read back.
  const std::vector<std::string> languages = {"a/b", "/lead", "trail/", "Ελληνικά", long_name, "x\\y\"z", "..", ""};
  json games = json::array();
  for (const char* name : {"../../evil", "a/b/c", "日本語", ""}) games.push_back({{"name", name}});
  // The entry must exist before the lists arrive, because the merge fills an override only where
  // there is one.
  w.modify_option_value("social/mute_table_chat", true);  // an override entry for this server
  f.peer->send({{"type", "update_options_lists"}, {"games", games}, {"languages", languages}});
  // The commands below look names up in the table, so the lists must have been taken in first.
  ASSERT_TRUE(f.wait_packet("client_options"));
  // The language names (the list form makes them their own codes) reach the
  // subscription maps as single keys, also through the langsub command.
  type_chat(w, "/langsub a/b on");
  type_chat(w, "/langsub trail/ on");
  type_chat(w, "/langsub Ελληνικά on");
  type_chat(w, "/inlang /lead");
  ASSERT_TRUE(f.sync_sent());

  const json profiles = f.profiles_file();
  const json entry = profiles["server_options"][f.server_id];
  const json& subs = entry["social"]["language_subscriptions"];
  // The exact key list, order included, shows that no name was split, shortened or dropped.
  EXPECT_EQ(keys(subs), languages);
  for (const auto& [name, value] : subs.items()) {
    SCOPED_TRACE(name.substr(0, 20));
    EXPECT_TRUE(value.is_boolean());
    // Only the three names given to langsub are true. "/lead" stays false because inlang chooses
    // the language to write in and leaves subscriptions alone.
    EXPECT_EQ(value, name == "a/b" || name == "trail/" || name == "Ελληνικά");
  }
  EXPECT_EQ(entry["social"]["chat_input_language"], "/lead");
  EXPECT_EQ(keys(profiles["client_options_defaults"]["social"]["language_subscriptions"]), languages);
  EXPECT_EQ(keys(entry["local_table"]["creation_notifications"]),
            (std::vector<std::string>{"../../evil", "a/b/c", "日本語", ""}));
  EXPECT_EQ(w.client_options, f.store->get_client_options(f.server_id));

  // A fresh store reads back exactly what the window's store holds.
  config::ConfigManager fresh(f.dir / "settings", std::make_shared<config::MemoryCredentialStore>());
  EXPECT_EQ(fresh.profiles(), f.store->profiles());
  EXPECT_EQ(fresh.profiles(), profiles);
  // Nothing was written anywhere else.
  std::vector<std::string> files;
  // The walk lists folders as well as files, so a name like "a/b/c" used as a path under settings
  // would add entries here. Sorting is needed because the order of a directory walk is
  // unspecified.
  for (const auto& e : std::filesystem::recursive_directory_iterator(f.dir / "settings")) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"identities.json", "option_profiles.json"}));
}

TEST(MainWindowChat, OpenServerOptionsKeepsTheMap) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  f.peer->send({{"type", "open_server_options"}, {"options", {{"max_tables", 3}}}});
  // These waits look at the contents rather than call sync_received, which sends the same packet
  // type with its own map and would replace the one being tested.
  ASSERT_TRUE(pump_until([&] { return w.server_options.contains("max_tables"); }));
  f.peer->send({{"type", "open_server_options"}});
  // A packet without options empties the map instead of leaving the old values.
  ASSERT_TRUE(pump_until([&] { return w.server_options.empty(); }));
}

}  // namespace
}  // namespace tarvoss
