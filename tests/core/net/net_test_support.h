/*
 * Lets a test drive a NetworkManager against a WsTestPeer and look afterwards at what the client
 * was told. Callbacks wait in the QueueDispatcher until the test drains it, so a test acts, waits
 * with ui_until and then reads the vectors and counters of the recorder. The helpers at the end
 * build JSON values, among them badly shaped packets.
 */
#pragma once
// Shared pieces of the connection tests: a window stand-in that records what
// reaches it, and a fixture with a drained UI queue and a manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/packet_fields.h"
#include "core/net/network_client.h"
#include "core/net/network_manager.h"
#include "core/net/packet_validator.h"
#include "support/queue_dispatcher.h"
#include "support/ws_test_peer.h"

namespace tarvoss::test {

class RecordingClient : public net::NetworkClient {
 public:
  struct Call {
    std::string handler;
    json packet;
  };
  std::vector<Call> calls;
  std::vector<std::pair<std::string, std::string>> history;  // text, buffer
  std::vector<std::string> heard;  // what the history lines let the player hear
  std::vector<std::string> login_refusals;
  std::vector<json> authorized;
  // A count rather than a flag, so a test can tell one report of a lost connection from two.
  int lost = 0;

// #name turns the method name into the recorded string, which is why count("on_server_speak")
// finds calls of that method. The override makes a name that the base class does not have fail to
// compile.
#define TARVOSS_RECORD(name) \
  void name(const json& packet) override { record(#name, packet); }
  TARVOSS_RECORD(on_server_play_sound)
  TARVOSS_RECORD(on_server_play_music)
  TARVOSS_RECORD(on_server_play_ambience)
  TARVOSS_RECORD(on_server_stop_ambience)
  TARVOSS_RECORD(on_server_add_playlist)
  TARVOSS_RECORD(on_server_start_playlist)
  TARVOSS_RECORD(on_server_remove_playlist)
  TARVOSS_RECORD(on_server_get_playlist_duration)
  TARVOSS_RECORD(on_server_menu)
  TARVOSS_RECORD(on_server_request_input)
  TARVOSS_RECORD(on_server_document_editor)
  TARVOSS_RECORD(on_server_clear_ui)
  TARVOSS_RECORD(on_server_game_list)
  TARVOSS_RECORD(on_server_disconnect)
  TARVOSS_RECORD(on_update_options_lists)
  TARVOSS_RECORD(on_open_client_options)
  TARVOSS_RECORD(on_open_server_options)
  TARVOSS_RECORD(on_table_create)
  TARVOSS_RECORD(on_server_pong)
  TARVOSS_RECORD(on_receive_chat)
  TARVOSS_RECORD(on_server_status)
  TARVOSS_RECORD(on_server_speak)
#undef TARVOSS_RECORD

  void on_authorize_success(const json& packet) override {
    authorized.push_back(packet);
    record("on_authorize_success", packet);
  }
  void on_connection_lost() override { ++lost; }
  void add_history(const std::string& text, const std::string& buffer, bool speak) override {
    history.emplace_back(text, buffer);
    if (speak) heard.push_back(text);
  }
  void add_history_spoken_as(const std::string& text, const std::string& spoken,
                             const std::string& buffer) override {
    // There is no speak flag here: the line is always heard, in the spoken wording, while history
    // keeps the written one.
    history.emplace_back(text, buffer);
    heard.push_back(spoken);
  }
  void on_login_refused(const std::string& message) override { login_refusals.push_back(message); }

  int count(const std::string& handler) const {
    int n = 0;
    for (const Call& call : calls) n += call.handler == handler ? 1 : 0;
    return n;
  }

 private:
  // The values read are dropped. The call is stored last, so a read that throws leaves no record
  // of it.
  void record(const std::string& handler, const json& packet) {
    // Read the fields the way real handlers do, so hostile values are exercised.
    fields::get_string(packet, "text");
    fields::get_string(packet, "buffer", "misc");
    fields::get_bool(packet, "muted", false);
    fields::get_array(packet, "items");
    fields::get_object(packet, "options");
    fields::get_number(packet, "volume", 100);
    calls.push_back({handler, packet});
  }
};

class NetTest : public ::testing::Test {
 protected:
  void make(net::NetworkOptions options = {},
            std::shared_ptr<const net::PacketValidator> validator = nullptr) {
    // The new manager is built before the old one is destroyed, and the client keeps its records
    // across the change.
    manager = std::make_unique<net::NetworkManager>(client, ui, std::move(validator), std::move(options));
  }
  bool ui_until(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return ui->wait_and_drain_until(condition, deadline);
  }
  bool authorize(WsTestPeer& peer, const std::string& user = "alice") {
    // A test that needs its own options or validator calls make() first, since only a missing
    // manager is created here. The wait ends as soon as authorized is not empty, so a second login
    // on the same recorder would not be waited for.
    if (!manager) make();
    if (!manager->connect(peer.url(), user, "secret")) return false;
    return ui_until([&] { return !client.authorized.empty(); });
  }

  // Members are destroyed in reverse order, so the manager must stay below the queue and the
  // client it uses.
  std::shared_ptr<QueueDispatcher> ui = std::make_shared<QueueDispatcher>();
  RecordingClient client;
  std::unique_ptr<net::NetworkManager> manager;  // destroyed first
};

inline std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

inline json nested(int depth) {
  // nested(2) gives [["bottom"]]; depth 0 gives the bare string.
  json value = "bottom";
  for (int i = 0; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

// Server input of the wrong shape: not objects, bad types, wrong field
// kinds, huge and non-UTF-8 text.
inline std::vector<json> hostile_packet_values() {
  // Some entries have no usable type at all, others a good type with bad fields, such as speak
  // with buffer 7. The text with bytes ff fe cannot go through a plain dump(), which throws on
  // invalid UTF-8.
  return {
      json::array({1, 2}),
      json("speak"),
      json(42),
      json(nullptr),
      json::object(),
      {{"type", 5}},
      {{"type", nullptr}},
      {{"type", json::array({"speak"})}},
      {{"type", "speak"}, {"text", {{"a", 1}}}, {"buffer", 7}, {"muted", "yes"}},
      {{"type", "menu"}, {"items", "rows"}, {"position", "first"}, {"grid_width", -1e300}},
      {{"type", "menu"}, {"items", nested(400)}},
      {{"type", "play_sound"}, {"volume", "loud"}, {"pan", json::object()}},
      {{"type", "authorize_success"}, {"refresh_token", 7}, {"refresh_expires_at", "soon"}},
      {{"type", "refresh_session_success"}, {"refresh_token", ""}, {"refresh_expires_at", 0}},
      {{"type", "refresh_session_failure"}, {"message", json::array()}},
      {{"type", "speak"}, {"text", std::string(4 * 1024 * 1024, 'z')}},
      {{"type", "speak"}, {"text", "\xff\xfe not utf-8"}},
      {{"type", "disconnect"}, {"retry_after", "never"}, {"status_mode", json::object()}},
  };
}

}  // namespace tarvoss::test
