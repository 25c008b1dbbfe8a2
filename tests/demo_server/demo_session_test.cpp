#include "demo_server/demo_session.h"

#include <gtest/gtest.h>

#include <set>

#include "sound_pack/sound_pack.h"

namespace tarvoss::demo {
namespace {

using Clock = std::chrono::steady_clock;

class DemoSessionTest : public ::testing::Test {
 protected:
  DemoSessionTest()
      : session_(DemoOptions{7, 20, "test"}, [this](const std::string& line) { log_.push_back(line); },
                 [this] { return now_; }) {}

  Outgoing send(const json& packet) { return record(session_.receive(packet.dump())); }
  Outgoing record(Outgoing out) {
    for (const auto& p : out.packets) sent_.push_back(p);
    return out;
  }
  void login() { send(json{{"type", "authorize"}, {"username", "Ann"}, {"password", "x"}}); }
  static json key(const std::string& name) {
    return json{{"type", "keybind"}, {"key", name}, {"control", false}, {"alt", false}, {"shift", false},
                {"menu_id", DemoSession::kTableMenu}, {"menu_index", 1}, {"menu_item_id", "roll"}};
  }
  static json choose(const std::string& menu, const std::string& id) {
    return json{{"type", "menu"}, {"selection", 1}, {"menu_id", menu}, {"selection_id", id}};
  }
  static bool has_type(const Outgoing& out, const std::string& type) {
    for (const auto& p : out.packets) {
      if (p["type"] == type) return true;
    }
    return false;
  }
  static std::string spoken(const Outgoing& out) {
    std::string all;
    for (const auto& p : out.packets) {
      if (p["type"] == "speak") all += p["text"].get<std::string>() + "\n";
    }
    return all;
  }

  Clock::time_point now_{std::chrono::hours(1)};
  std::vector<std::string> log_;
  std::vector<json> sent_;
  DemoSession session_;
};

TEST_F(DemoSessionTest, MalformedInputIsIgnoredWithOneLogLine) {
  const std::string before_login[] = {
      "not json", "[1,2]", "{}", R"({"type":5})", R"({"type":"menu","selection":1})",
      R"({"type":"authorize","username":7})", R"({"type":"authorize","username":"   "})",
  };
  for (const auto& text : before_login) {
    SCOPED_TRACE(text);
    log_.clear();
    EXPECT_TRUE(session_.receive(text).packets.empty());
    EXPECT_EQ(log_.size(), 1U);
    EXPECT_FALSE(session_.authorized());
  }
  login();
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
  EXPECT_EQ(session_.player_name(), "Ann");
}

TEST_F(DemoSessionTest, LoginGreetsAndShowsTheMainMenu) {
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
  for (int move = 0; move < 400 && result.empty(); ++move) {
    const auto out = send(key(move % 2 ? "h" : "r"));
    const auto text = spoken(out);
    if (text.find("You win") != std::string::npos || text.find("Dice Bot wins") != std::string::npos) {
      result = text;
      EXPECT_TRUE(has_type(out, "stop_ambience"));
      EXPECT_EQ(out.packets.back()["menu_id"], DemoSession::kMainMenu);
    }
  }
  ASSERT_FALSE(result.empty()) << "the game never ended";
  // Keys at the table mean nothing once the game is over.
  EXPECT_TRUE(send(key("r")).packets.empty());
}

TEST_F(DemoSessionTest, EveryMainMenuRowAnswersWithPacketsTheClientKnowsAndSoundsThePackHas) {
  login();
  std::set<std::string> pack;
  for (const auto& e : sound_pack::entries()) pack.insert(e.name);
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
    send(choose(DemoSession::kFacesMenu, "back"));
    EXPECT_FALSE(send(choose(DemoSession::kMainMenu, row)).packets.empty());
    if (std::string(row) == "play") send(json{{"type", "escape"}, {"menu_id", DemoSession::kTableMenu}});
  }
  send(choose(DemoSession::kFacesMenu, "face3"));
  send(json{{"type", "ping"}});
  send(json{{"type", "list_online_with_games"}});
  for (const auto& p : sent_) {
    SCOPED_TRACE(p.dump());
    ASSERT_TRUE(p["type"].is_string());
    EXPECT_TRUE(client_types.count(p["type"].get<std::string>()));
    for (const char* field : {"name", "intro", "loop", "outro"}) {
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
    const std::string text = last.value("text", last.value("message", ""));
    EXPECT_NE(text.find(c.expect_text), std::string::npos) << text;
  }
  const auto notes = send(choose(DemoSession::kMainMenu, "notes"));
  EXPECT_EQ(notes.packets.at(0)["content"], "n");

  const auto restart = send(json{{"type", "slash_command"}, {"command", "restart"}, {"args", ""}});
  EXPECT_TRUE(restart.close);
  EXPECT_EQ(restart.packets.at(0)["type"], "disconnect");
  EXPECT_EQ(restart.packets.at(0)["reconnect"], true);
}

TEST_F(DemoSessionTest, AFloodOfKeybindsIsCutOffForASecond) {
  login();
  send(choose(DemoSession::kMainMenu, "play"));
  log_.clear();
  int answered = 0;
  for (int i = 0; i < 100; ++i) answered += send(key("s")).packets.empty() ? 0 : 1;
  EXPECT_EQ(answered, DemoSession::kKeybindsPerSecond);
  EXPECT_EQ(log_.size(), 1U);
  now_ += std::chrono::seconds(1);
  EXPECT_FALSE(send(key("s")).packets.empty());
}

}  // namespace
}  // namespace tarvoss::demo
