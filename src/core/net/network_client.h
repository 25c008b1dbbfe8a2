#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace tarvoss::config {
class ConfigManager;
}

namespace tarvoss::net {

// What the connection manager talks to: the main window. Every call arrives on
// the user-interface thread. The packet handlers have empty bodies so that a
// window that does not handle a type yet simply ignores it.
class NetworkClient {
 public:
  virtual ~NetworkClient() = default;

  // Packet handlers; each takes the whole packet (always a JSON object) and
  // must read its fields through the tolerant field reader.
  virtual void on_server_play_sound(const json& packet) { (void)packet; }
  virtual void on_server_play_music(const json& packet) { (void)packet; }
  virtual void on_server_play_ambience(const json& packet) { (void)packet; }
  virtual void on_server_stop_ambience(const json& packet) { (void)packet; }
  virtual void on_server_add_playlist(const json& packet) { (void)packet; }
  virtual void on_server_start_playlist(const json& packet) { (void)packet; }
  virtual void on_server_remove_playlist(const json& packet) { (void)packet; }
  virtual void on_server_get_playlist_duration(const json& packet) { (void)packet; }
  virtual void on_server_menu(const json& packet) { (void)packet; }
  virtual void on_server_request_input(const json& packet) { (void)packet; }
  virtual void on_server_document_editor(const json& packet) { (void)packet; }
  virtual void on_server_clear_ui(const json& packet) { (void)packet; }
  virtual void on_server_game_list(const json& packet) { (void)packet; }
  virtual void on_server_disconnect(const json& packet) { (void)packet; }
  virtual void on_update_options_lists(const json& packet) { (void)packet; }
  virtual void on_open_client_options(const json& packet) { (void)packet; }
  virtual void on_open_server_options(const json& packet) { (void)packet; }
  virtual void on_table_create(const json& packet) { (void)packet; }
  virtual void on_server_pong(const json& packet) { (void)packet; }
  virtual void on_receive_chat(const json& packet) { (void)packet; }
  virtual void on_server_status(const json& packet) { (void)packet; }

  virtual void on_server_speak(const json& packet) { (void)packet; }
  // authorize_success and refresh_session_success, after the manager kept
  // the tokens.
  virtual void on_authorize_success(const json& packet) { (void)packet; }
  // A connection run ended without anyone asking it to.
  virtual void on_connection_lost() {}
  // The login cannot go on: the client refused to send its authorize or
  // refresh_session packet, or refused the server's answer to it. `message`
  // tells the player what happened and what to do; a lost connection may
  // follow.
  virtual void on_login_refused(const std::string& message) { (void)message; }
  // The server presented another certificate than the one trusted for it;
  // the run ends and on_connection_lost follows.
  virtual void on_trusted_certificate_changed() {}
  // The one output path for history text. The manager writes its own lines
  // to "activity" and lets them be spoken.
  virtual void add_history(const std::string& text, const std::string& buffer = "misc",
                           bool speak = true) {
    (void)text;
    (void)buffer;
    (void)speak;
  }
  // A history line that is spoken in other words: plain words for the
  // player, the details kept in the history for review. Spoken only where
  // add_history would speak.
  virtual void add_history_spoken_as(const std::string& text, const std::string& spoken,
                                     const std::string& buffer) {
    (void)spoken;
    add_history(text, buffer, true);
  }

  // Read by the certificate trust step for the server's pinned certificate.
  virtual std::optional<std::string> server_id() const { return std::nullopt; }
  virtual config::ConfigManager* config_manager() const { return nullptr; }
};

using PacketHandler = void (NetworkClient::*)(const json&);

struct PacketRoute {
  std::string_view type;
  PacketHandler handler;
};

// Received packet type -> window handler. speak and the session replies are
// routed by the manager itself and are not in this table.
inline constexpr std::array<PacketRoute, 21> PACKET_DISPATCH = {{
    {"play_sound", &NetworkClient::on_server_play_sound},
    {"play_music", &NetworkClient::on_server_play_music},
    {"play_ambience", &NetworkClient::on_server_play_ambience},
    {"stop_ambience", &NetworkClient::on_server_stop_ambience},
    {"add_playlist", &NetworkClient::on_server_add_playlist},
    {"start_playlist", &NetworkClient::on_server_start_playlist},
    {"remove_playlist", &NetworkClient::on_server_remove_playlist},
    {"get_playlist_duration", &NetworkClient::on_server_get_playlist_duration},
    {"menu", &NetworkClient::on_server_menu},
    {"request_input", &NetworkClient::on_server_request_input},
    {"document_editor", &NetworkClient::on_server_document_editor},
    {"clear_ui", &NetworkClient::on_server_clear_ui},
    {"game_list", &NetworkClient::on_server_game_list},
    {"disconnect", &NetworkClient::on_server_disconnect},
    {"update_options_lists", &NetworkClient::on_update_options_lists},
    {"open_client_options", &NetworkClient::on_open_client_options},
    {"open_server_options", &NetworkClient::on_open_server_options},
    {"table_create", &NetworkClient::on_table_create},
    {"pong", &NetworkClient::on_server_pong},
    {"chat", &NetworkClient::on_receive_chat},
    {"server_status", &NetworkClient::on_server_status},
}};

// The handler for a type, or nullptr when the table has none.
inline PacketHandler find_packet_handler(std::string_view type) {
  for (const PacketRoute& route : PACKET_DISPATCH) {
    if (route.type == type) return route.handler;
  }
  return nullptr;
}

}  // namespace tarvoss::net
