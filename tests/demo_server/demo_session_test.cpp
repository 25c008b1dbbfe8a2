/*
 * Tests the demo server's session logic in process, without sockets: a packet goes in as text, and
 * the Outgoing that comes back is inspected. The fixture supplies the clock and the log, so time
 * moves only when a test moves it and log lines can be counted. Answers that pass through record()
 * are checked against the packet schema and gathered in sent_. A session keeps its state from one
 * call to the next, so the order of packets within a test matters, above all the login before
 * anything that needs a player.
 */
#include "demo_server/demo_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/net/packet_validator.h"
#include "demo_server/safe_text.h"
#include "sound_pack/sound_pack.h"

namespace tarvoss::demo {
namespace {

using Clock = std::chrono::steady_clock;

// Loading the schema is left to the first call; later tests in the same process reuse the
// validator.
const net::SchemaPacketValidator& schema() {
  static const net::SchemaPacketValidator validator{std::filesystem::path(TARVOSS_PACKET_SCHEMA)};
  return validator;
}

// Everything an answer sends, in order: at once, then the paced groups.
std::vector<json> flat(const Outgoing& out) {
  // Copies the packets, so the result stays valid after `out` is gone, but the borders between the
  // paced groups are lost. Tests about pacing must look at `later` itself.
  std::vector<json> all = out.packets;
  for (const auto& group : out.later) all.insert(all.end(), group.begin(), group.end());
  return all;
}

class DemoSessionTest : public ::testing::Test {
 protected:
  // The callbacks capture `this` and use log_ and now_, so those members are declared before
  // session_ and already exist when it is constructed.
  DemoSessionTest()
      : session_(DemoOptions{7, 20, "test"}, [this](const std::string& line) { log_.push_back(line); },
                 [this] { return now_; }) {}

  // Takes JSON and therefore cannot carry broken text; a test that needs such input calls
  // receive() directly.
  Outgoing send(const json& packet) { return record(session_.receive(packet.dump())); }
  // Every packet the session sends must be one the client accepts.
  Outgoing record(Outgoing out) {
    // Makes an unavailable schema a failure of its own, so the check below cannot pass merely for
    // want of one.
    EXPECT_TRUE(schema().available());
    for (const auto& p : flat(out)) {
      // dump() throws on a string that is not valid UTF-8, which makes it a check of the encoding.
      // The dump below replaces bad bytes instead, so the failure message can still be printed.
      EXPECT_NO_THROW((void)p.dump()) << "not valid UTF-8";
      const auto text = p.dump(-1, ' ', false, json::error_handler_t::replace);
      if (const auto error = schema().validate_incoming(p)) ADD_FAILURE() << *error << " in " << text;
      sent_.push_back(p);
    }
    // Groups that are to follow later need a delay between them; with a pace of zero they would
    // all come at once.
    if (!out.later.empty()) {
      EXPECT_GT(out.pace.count(), 0);
    }
    return out;
  }
  void login() { send(json{{"type", "authorize"}, {"username", "Ann"}, {"password", "x"}}); }
  // A key press without modifiers, sent as if the table menu had the focus on its first row.
  static json key(const std::string& name) {
    return json{{"type", "keybind"}, {"key", name}, {"control", false}, {"alt", false}, {"shift", false},
                {"menu_id", DemoSession::kTableMenu}, {"menu_index", 1}, {"menu_item_id", "roll"}};
  }
  static json choose(const std::string& menu, const std::string& id) {
    return json{{"type", "menu"}, {"selection", 1}, {"menu_id", menu}, {"selection_id", id}};
  }
  // Looks through the paced groups as well as the packets sent at once.
  static bool has_type(const Outgoing& out, const std::string& type) {
    for (const auto& p : flat(out)) {
      if (p["type"] == type) return true;
    }
    return false;
  }
  // Joins the spoken texts with newlines, so a search cannot match across the end of one text and
  // the start of the next.
  static std::string spoken(const Outgoing& out) {
    std::string all;
    for (const auto& p : flat(out)) {
      if (p["type"] == "speak") all += p["text"].get<std::string>() + "\n";
    }
    return all;
  }

  // Stands still until a test adds to it, so rate limits do not depend on how fast the test runs.
  Clock::time_point now_{std::chrono::hours(1)};
  std::vector<std::string> log_;
  std::vector<json> sent_;
  DemoSession session_;
};

TEST_F(DemoSessionTest, MalformedInputIsIgnoredWithOneLogLine) {
  // Covers text that is not JSON, JSON that is not an object, a missing or wrong type, a menu
  // choice before login, and names that are no string or nothing but blanks.
  const std::string before_login[] = {
      "not json", "[1,2]", "{}", R"({"type":5})", R"({"type":"menu","selection":1})",
      R"({"type":"authorize","username":7})", R"({"type":"authorize","username":"   "})",
  };
  for (const auto& text : before_login) {
    SCOPED_TRACE(text);
    log_.clear();
    // Goes straight to the session because "not json" cannot be built as a json value for send().
    EXPECT_TRUE(session_.receive(text).packets.empty());
    EXPECT_EQ(log_.size(), 1U);
    EXPECT_FALSE(session_.authorized());
  }
  login();
  // Most of these have a known type but a wrong field: a wrong JSON type, an id that does not
  // exist, or an input nobody asked for. The log is cleared for each, so every one must add its
  // own line.
  const json after_login[] = {
      json{{"type", "no_such_packet"}},
      json{{"type", "keybind"}, {"key", 5}},
      json{{"type", "menu"}, {"menu_id", "other"}, {"selection_id", "play"}},
      json{{"type", "menu"}, {"menu_id", DemoSession::kMainMenu}, {"selection_id", json::array()}},
      json{{"type", "menu"}, {"menu_id", DemoSession::kMainMenu}, {"selection_id", "nope"}},
      json{{"type", "editbox"}, {"text", json::object()}},
      json{{"type", "editbox"}, {"text", "x"}, {"input_id", "never_asked"}},
      json{{"type", "document_editor"}, {"dialog_id", "other"}, {"action", "save"}},
      json{{"type", "chat"}, {"convo", "nowhere"}, {"message", "hi"}},
      json{{"type", "chat"}, {"convo", "local"}, {"message", "   "}},
      json{{"type", "authorize"}, {"username", "Bob"}},
      json{{"type", "client_options"}, {"options", "all"}},
      json{{"type", "playlist_duration_response"}, {"duration", "long"}},
  };
  for (const auto& packet : after_login) {
    SCOPED_TRACE(packet.dump());
    log_.clear();
    EXPECT_TRUE(send(packet).packets.empty());
    EXPECT_EQ(log_.size(), 1U);
  }
  // The second authorize, as Bob, was among the ignored packets and must not have changed the
  // name.
  EXPECT_EQ(session_.player_name(), "Ann");
}

TEST_F(DemoSessionTest, LoginGreetsAndShowsTheMainMenu) {
  // A refresh before login is answered with a refusal, and the session must still accept the
  // authorize that follows.
  EXPECT_EQ(send(json{{"type", "refresh_session"}, {"refresh_token", "t"}}).packets.at(0)["type"],
            "refresh_session_failure");
  const auto out = record(session_.receive(
      json{{"type", "authorize"}, {"username", "Ann"}, {"password", "x"}, {"major", 11}}.dump()));
  ASSERT_FALSE(out.packets.empty());
  EXPECT_EQ(out.packets[0]["type"], "authorize_success");
  EXPECT_EQ(out.packets[0]["username"], "Ann");
  EXPECT_NE(spoken(out).find("Welcome to the Tarvoss demo, Ann!"), std::string::npos);
  EXPECT_TRUE(has_type(out, "update_options_lists"));
  EXPECT_TRUE(has_type(out, "play_music"));
  // The menu comes last, after the greeting, the options and the music.
  EXPECT_EQ(out.packets.back()["menu_id"], DemoSession::kMainMenu);
}

TEST_F(DemoSessionTest, AWholeGameByKeysEndsBackInTheMainMenu) {
  login();
  const auto start = send(choose(DemoSession::kMainMenu, "play"));
  EXPECT_TRUE(has_type(start, "table_create"));
  EXPECT_TRUE(has_type(start, "play_ambience"));
  EXPECT_EQ(start.packets.back()["menu_id"], DemoSession::kTableMenu);
  EXPECT_EQ(start.packets.back()["multiletter_enabled"], false);

  std::string result;
  int bot_turns = 0;
  // Even moves roll and odd moves hold. The limit of 400 moves makes a game that does not end fail
  // the assertion below.
  for (int move = 0; move < 400 && result.empty(); ++move) {
    now_ += std::chrono::seconds(1);  // a player's pace, under the keybind limit
    const auto out = send(key(move % 2 ? "h" : "r"));
    // Dice Bot's rolls are paced: no group of packets plays two rolls at once.
    const auto rolls = [](const std::vector<json>& packets) {
      return std::count_if(packets.begin(), packets.end(),
                           [](const json& p) { return p["type"] == "play_sound" && p["name"] == "demo/roll.ogg"; });
    };
    EXPECT_LE(rolls(out.packets), 1);
    for (const auto& group : out.later) EXPECT_LE(rolls(group), 1);
    // Only an answer with paced groups counts as a turn of the bot. The check after the loop needs
    // at least one, or the pacing checks above would have had nothing to test.
    bot_turns += out.later.empty() ? 0 : 1;
    const auto text = spoken(out);
    if (text.find("You win") != std::string::npos || text.find("Dice Bot wins") != std::string::npos) {
      result = text;
      // Kept in a variable because the iterators below point into it.
      const auto all = flat(out);
      EXPECT_TRUE(has_type(out, "stop_ambience"));
      EXPECT_EQ(all.back()["menu_id"], DemoSession::kMainMenu);
      // Clearing the screen stops the music; the lobby's comes back after it.
      const auto clear = std::find_if(all.begin(), all.end(), [](const json& p) { return p["type"] == "clear_ui"; });
      ASSERT_NE(clear, all.end());
      // Searches from the clear_ui onwards, so music started before it does not count.
      EXPECT_TRUE(std::any_of(clear, all.end(), [](const json& p) {
        return p["type"] == "play_music" && p["name"] == "demo/music_lobby.ogg";
      }));
    }
  }
  ASSERT_FALSE(result.empty()) << "the game never ended";
  EXPECT_GT(bot_turns, 0);
  // Keys at the table mean nothing once the game is over.
  EXPECT_TRUE(send(key("r")).packets.empty());
}

TEST_F(DemoSessionTest, EveryMainMenuRowAnswersWithPacketsTheClientKnowsAndSoundsThePackHas) {
  login();
  std::set<std::string> pack;
  // The names the sound pack really has; every sound, music and track name sent is later looked up
  // here.
  for (const auto& e : sound_pack::entries()) pack.insert(e.name);
  // Written out by hand, so a packet type the server newly sends has to be added here once the
  // client knows it.
  const std::set<std::string> client_types = {
      "authorize_success", "refresh_session_failure", "speak", "menu", "request_input", "document_editor",
      "server_status", "disconnect", "play_sound", "play_music", "play_ambience", "stop_ambience",
      "add_playlist", "start_playlist", "remove_playlist", "get_playlist_duration", "clear_ui", "game_list",
      "table_create", "pong", "chat", "update_options_lists", "open_client_options"};
  const char* const rows[] = {"rules", "notes", "name", "letter", "games", "tunes", "stop_tunes", "options",
                              "status", "faces", "play", "restart"};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    // Each row is chosen from the main menu.
    send(choose(DemoSession::kMainMenu, "faces"));
    // Goes through the faces menu and back, which puts the session in the main menu whatever the
    // row before it opened.
    send(choose(DemoSession::kFacesMenu, "back"));
    EXPECT_FALSE(send(choose(DemoSession::kMainMenu, row)).packets.empty());
    // Leaves the table again, because the rows after this one are main menu choices. The
    // std::string makes this a comparison of text, not of pointers.
    if (std::string(row) == "play") send(json{{"type", "escape"}, {"menu_id", DemoSession::kTableMenu}});
  }
  send(choose(DemoSession::kFacesMenu, "face3"));
  send(json{{"type", "ping"}});
  send(json{{"type", "list_online_with_games"}});
  // Checks everything the steps above sent, since record() put it all in sent_.
  for (const auto& p : sent_) {
    SCOPED_TRACE(p.dump());
    ASSERT_TRUE(p["type"].is_string());
    EXPECT_TRUE(client_types.count(p["type"].get<std::string>()));
    for (const char* field : {"name", "intro", "loop", "outro"}) {
      // These fields name sounds, except in update_options_lists, where they are not looked up in
      // the pack.
      if (p.contains(field) && p["type"] != "update_options_lists") {
        EXPECT_TRUE(pack.count(p[field].get<std::string>()));
      }
    }
    if (p.contains("tracks")) {
      for (const auto& t : p["tracks"]) EXPECT_TRUE(pack.count(t.get<std::string>()));
    }
    if (p["type"] == "menu") {
      for (const auto& r : p["items"]) {
        if (r.is_object() && r.contains("sound")) {
          EXPECT_TRUE(pack.count(r["sound"].get<std::string>()));
        }
      }
    }
    if (p["type"] == "play_sound") {
      // Pan must lie between -100 and 100, and pitch must be above zero.
      EXPECT_LE(std::abs(p["pan"].get<double>()), 100.0);
      EXPECT_GT(p["pitch"].get<double>(), 0.0);
    }
  }
}

TEST_F(DemoSessionTest, AnswersInputsDocumentsChatAndRestart) {
  login();
  struct Case {
    json packet;
    std::string expect_type;
    std::string expect_text;  // in a speak text or a chat message
  };
  // The cases share one session and build on each other. The first renames Ann to Zoe, and later
  // answers must use that name; the refused name of 31 characters and the cancelled empty one in
  // between must leave it alone.
  const Case cases[] = {
      {json{{"type", "editbox"}, {"text", " Zoe "}, {"input_id", "name"}}, "speak", "You are now called Zoe."},
      {json{{"type", "editbox"}, {"text", std::string(31, 'x')}, {"input_id", "name"}}, "speak", "1 to 30"},
      {json{{"type", "editbox"}, {"text", ""}, {"input_id", "name"}}, "speak", "Cancelled."},
      {json{{"type", "editbox"}, {"text", "a\nb\nc"}, {"input_id", "letter"}}, "chat", "letter of 3 lines, Zoe"},
      {json{{"type", "document_editor"}, {"dialog_id", "table_notes"}, {"action", "save"}, {"content", "n"}},
       "speak", "Notes saved."},
      {json{{"type", "chat"}, {"convo", "local"}, {"message", "hello"}}, "chat", "Hello, Zoe!"},
      {json{{"type", "chat"}, {"convo", "global"}, {"message", "rules?"}}, "chat", "a 1 loses the turn"},
      {json{{"type", "ping"}}, "pong", ""},
      {json{{"type", "playlist_duration_response"}, {"duration", 12500}}, "speak", "last 12 seconds"},
      {json{{"type", "slash_command"}, {"command", "dance"}, {"args", ""}}, "speak", "Unknown command: /dance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet.dump());
    const auto out = send(c.packet);
    ASSERT_FALSE(out.packets.empty());
    const json& last = out.packets.back();
    EXPECT_EQ(last["type"], c.expect_type);
    // Takes the text of a speak or the message of a chat, or an empty string if there is neither.
    // The pong case expects "", which is found in any string, so there only the type counts.
    const std::string text = last.value("text", last.value("message", ""));
    EXPECT_NE(text.find(c.expect_text), std::string::npos) << text;
  }
  // The "n" saved by the document case must come back when the notes are opened again.
  const auto notes = send(choose(DemoSession::kMainMenu, "notes"));
  EXPECT_EQ(notes.packets.at(0)["content"], "n");

  const auto restart = send(json{{"type", "slash_command"}, {"command", "restart"}, {"args", ""}});
  // The session does not close anything itself: `close` tells its caller to do so once the packets
  // are sent.
  EXPECT_TRUE(restart.close);
  EXPECT_EQ(restart.packets.at(0)["type"], "disconnect");
  EXPECT_EQ(restart.packets.at(0)["reconnect"], true);
}

TEST_F(DemoSessionTest, AFloodOfKeybindsIsCutOffForASecond) {
  login();
  send(choose(DemoSession::kMainMenu, "play"));
  log_.clear();
  int answered = 0;
  // The clock does not move during the loop, so all 100 presses fall into the same second.
  for (int i = 0; i < 100; ++i) answered += send(key("s")).packets.empty() ? 0 : 1;
  EXPECT_EQ(answered, DemoSession::kKeybindsPerSecond);
  // The presses over the limit share one log line, so a flood of keys does not become a flood in
  // the log.
  EXPECT_EQ(log_.size(), 1U);
  // One second later the allowance is back and the key is answered again.
  now_ += std::chrono::seconds(1);
  EXPECT_FALSE(send(key("s")).packets.empty());
}

TEST_F(DemoSessionTest, LimitsCountCharactersAndNeverSplitOne) {
  const std::string e = "\xC3\xA9";  // two bytes where a byte count would cut
  struct Case {
    std::string what;
    json packet;
    std::string expect;  // in the last packet's text, message or user name
    std::string absent;
  };
  // There is no login() here because the first case is the login, and the others depend on it. Its
  // name has 30 characters in 31 bytes, so a limit in bytes would refuse or split it. The last
  // case goes further, with 30 characters in 60 bytes. The 61 characters of the new name are too
  // many and are refused, while chat and command are shortened: "zz" must be gone, and ". Try"
  // must directly follow the 64th character.
  const Case cases[] = {
      {"a name of 30 characters", json{{"type", "authorize"}, {"username", std::string(29, 'a') + e}, {"password", "x"}},
       std::string(29, 'a') + e, ""},
      {"a chat message", json{{"type", "chat"}, {"convo", "local"}, {"message", std::string(999, 'c') + e + "zz"}},
       std::string(999, 'c') + e, "zz"},
      {"a command", json{{"type", "slash_command"}, {"command", std::string(63, 's') + e + "x"}, {"args", ""}},
       "/" + std::string(63, 's') + e + ". Try", ""},
      {"a new name", json{{"type", "editbox"}, {"text", std::string(60, 'n') + "\xC3\xB1"}, {"input_id", "name"}},
       "1 to 30", ""},
      {"a name of 30 accented characters",
       json{{"type", "editbox"}, {"text", [&] { std::string n; for (int i = 0; i < 30; ++i) n += e; return n; }()},
            {"input_id", "name"}},
       "You are now called " + e, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = send(c.packet);
    const auto all = flat(out);
    ASSERT_FALSE(all.empty());
    bool found = false;
    for (const auto& p : all) {
      for (const char* field : {"text", "message", "username"}) {
        if (!p.contains(field)) continue;
        const std::string text = p[field].get<std::string>();
        found = found || text.find(c.expect) != std::string::npos;
        // Checked in each text field of every packet, so the part cut off may not turn up in any
        // of them.
        if (!c.absent.empty()) {
          EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        }
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(DemoSessionTest, AuthorizeRefusesANameThatARenameRefuses) {
  // One name for each reason: a line break, 31 characters where 30 are allowed, a bell character,
  // and a tab.
  const std::string names[] = {"Ann\nserver: stopping", std::string(31, 'x'), "Bell\x07", "tab\there"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // A new session for each name, because the one before it has been told to close. Without a
    // clock argument it does not use the fixture's now_.
    DemoSession fresh(DemoOptions{}, [this](const std::string& line) { log_.push_back(line); });
    // Cleared after construction, so the count below covers the refusal alone.
    log_.clear();
    const auto out = record(fresh.receive(json{{"type", "authorize"}, {"username", name}, {"password", "x"}}.dump()));
    EXPECT_FALSE(fresh.authorized());
    ASSERT_EQ(out.packets.size(), 1U);
    EXPECT_EQ(out.packets[0]["type"], "disconnect");
    EXPECT_EQ(out.packets[0]["message"], "A name is one line of 1 to 30 characters.");
    EXPECT_TRUE(out.close);
    // The refusal is logged on one line, whatever the name holds.
    ASSERT_EQ(log_.size(), 1U);
    EXPECT_FALSE(has_control_character(log_[0])) << log_[0];
  }
}

TEST_F(DemoSessionTest, OperatorOrdersAndStoppingSendOnlyWhatTheClientAccepts) {
  EXPECT_TRUE(record(session_.stop()).packets.empty()) << "nobody to tell before authorize";
  // Before login there is no packet to send, yet the connection must still be closed.
  EXPECT_TRUE(session_.stop().close);
  login();
  const double inf = std::numeric_limits<double>::infinity();
  // Pairs of seconds asked for and seconds sent. 0.5 and minus infinity are raised to 1, infinity
  // and 1e12 are lowered to 3600, and NaN, which fails ordinary comparisons, must come out as 1.
  const std::pair<double, double> restarts[] = {
      {5, 5}, {0.5, 1}, {inf, DemoSession::kMaxRestartSeconds}, {-inf, 1}, {std::nan(""), 1}, {1e12, 3600}};
  for (const auto& [asked, sent] : restarts) {
    SCOPED_TRACE(asked);
    // The same session is asked again each time; a restart sets `close` in the answer but leaves
    // the session able to answer.
    const auto out = record(session_.restart(asked));
    ASSERT_EQ(out.packets.size(), 1U);
    EXPECT_EQ(out.packets[0]["retry_after"], sent);
    EXPECT_EQ(out.packets[0]["reconnect"], true);
    EXPECT_TRUE(out.close);
  }
  // Neither \xE9 before a blank nor \xFF is valid UTF-8. Each becomes one U+FFFD, the bytes EF BF
  // BD, and the text around them stays.
  const auto said = record(session_.say("caf\xE9 \xFF open"));
  ASSERT_EQ(said.packets.size(), 1U);
  EXPECT_EQ(said.packets[0]["text"], "caf\xEF\xBF\xBD \xEF\xBF\xBD open");
  const auto bye = record(session_.stop());
  ASSERT_EQ(bye.packets.size(), 1U);
  EXPECT_EQ(bye.packets[0]["type"], "disconnect");
  EXPECT_EQ(bye.packets[0]["show_message"], true);
  EXPECT_TRUE(bye.close);
}

TEST_F(DemoSessionTest, WhatPlayersSendIsLoggedWithoutControlCharacters) {
  login();
  // Written to the log as they stand, the first would send an escape sequence to the operator's
  // terminal, and the second would start a line that looks like an entry of its own.
  const json packets[] = {
      json{{"type", "no\nsuch\x1b[2J"}},
      choose(DemoSession::kMainMenu, "row\r\nforged"),
  };
  for (const auto& packet : packets) {
    log_.clear();
    send(packet);
    // Asserted rather than expected, because the next check reads log_[0].
    ASSERT_EQ(log_.size(), 1U);
    EXPECT_FALSE(has_control_character(log_[0])) << log_[0];
  }
}

}  // namespace
}  // namespace tarvoss::demo
