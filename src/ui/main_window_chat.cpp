// Chat, slash commands, the server's games and languages, and the client
// options sent to the server.
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "core/audio/sound_manager.h"
#include "core/common/logging.h"
#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "core/net/network_manager.h"
#include "core/shell/slash_commands.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/options_dialog.h"

namespace tarvoss::ui {

namespace {

// Makes `parent[key]` a map when it is missing (or not a map) and returns it.
json& ensure_map(json& parent, const std::string& key) {
  json& value = parent[key];
  if (!value.is_object()) value = json::object();
  return value;
}

// Adds every game name missing from `notifications` with notifications on.
bool add_missing_games(json& notifications, const std::vector<std::string>& games) {
  bool changed = false;
  for (const auto& name : games) {
    if (!notifications.contains(name)) {
      notifications[name] = true;
      changed = true;
    }
  }
  return changed;
}

// Rebuilds the subscription map with one key per language, in the server's
// order, keeping each known value. Replaces it only when the keys differ.
bool align_subscriptions(json& subscriptions, const std::vector<std::string>& languages) {
  json rebuilt = json::object();
  for (const auto& name : languages) {
    const auto it = subscriptions.find(name);
    rebuilt[name] = it != subscriptions.end() ? *it : json(false);
  }
  std::vector<std::string> old_keys;
  for (const auto& [key, value] : subscriptions.items()) old_keys.push_back(key);
  std::vector<std::string> new_keys;
  for (const auto& [key, value] : rebuilt.items()) new_keys.push_back(key);
  if (old_keys == new_keys) return false;
  subscriptions = std::move(rebuilt);
  return true;
}

// The commands name a subscription as "social/language_subscriptions/" and the
// language name. Names come from the server and may hold "/", so the name is
// kept as one key rather than split into further layers.
config::KeyPath command_key_path(const std::string& text) {
  static constexpr std::string_view kSubscriptions = "social/language_subscriptions/";
  if (text.starts_with(kSubscriptions)) {
    return config::KeyPath{"social", "language_subscriptions", text.substr(kSubscriptions.size())};
  }
  return config::KeyPath(text);
}

}  // namespace

// The slash-command processor talks to the window through this.
class MainWindow::SlashClient : public shell::SlashCommandClient {
 public:
  explicit SlashClient(MainWindow& window) : window_(window) {}
  void send_packet(const json& packet) override { window_.network_->send_packet(packet); }
  void speak(const std::string& text) override { window_.speak(text); }
  void modify_option_value(const std::string& key_path, const json& value) override {
    window_.modify_option_value(command_key_path(key_path), value);
  }
  const json& client_options() const override { return window_.client_options; }
  const json& lang_codes() const override { return window_.lang_codes; }

 private:
  MainWindow& window_;
};

std::unique_ptr<shell::SlashCommandClient> MainWindow::make_slash_client() { return std::make_unique<SlashClient>(*this); }

std::string MainWindow::chat_language() const {
  const std::string language =
      fields::get_string(fields::get_object(client_options, "social"), "chat_input_language", "English");
  return language.empty() ? "English" : language;
}

void MainWindow::on_chat_enter(wxCommandEvent&) {
  const shell::ChatLine line = shell::parse_chat_line(chat_input_->GetValue().utf8_string());
  switch (line.kind) {
    case shell::ChatLine::Kind::empty:
      return;
    case shell::ChatLine::Kind::table_chat:
      send_table_chat(line.message);
      break;
    case shell::ChatLine::Kind::global_chat:
      send_global_chat("", line.message);
      break;
    case shell::ChatLine::Kind::command:
      shell::process_command(*slash_client_, line.command, line.args);
      break;
  }
  chat_input_->Clear();
}

void MainWindow::send_table_chat(const std::string& message) {
  if (auto packet = shell::chat_packet("local", message, chat_language())) network_->send_packet(*packet);
}

void MainWindow::send_global_chat(const std::string&, const std::string& message) {
  if (auto packet = shell::chat_packet("global", message, chat_language())) network_->send_packet(*packet);
}

void MainWindow::on_receive_chat(const json& packet) {
  const std::string convo = fields::get_string(packet, "convo");
  const std::string sender = fields::get_string(packet, "sender");
  const std::string message = fields::get_string(packet, "message");
  const std::string text = convo == "global" ? sender + " globally: " + message : sender + ": " + message;
  sound_manager_->play_sound(convo == "local" ? "chatlocal.ogg" : "chat.ogg");
  speak(text);
  add_history(text, "chats", false);
}

void MainWindow::toggle_chat_mute(const std::string& key, const std::string& label) {
  if (!config_manager_ || !server_id_) return;
  const bool muted = !fields::get_bool(fields::get_object(client_options, "social"), key, false);
  speak(label + (muted ? " muted" : " unmuted"));
  modify_option_value("social/" + key, muted);
}

void MainWindow::on_toggle_table_chat() { toggle_chat_mute("mute_table_chat", "Table chat"); }
void MainWindow::on_toggle_global_chat() { toggle_chat_mute("mute_global_chat", "Global chat"); }

void MainWindow::on_update_options_lists(const json& packet) {
  games_list = fields::get_array(packet, "games");
  lang_codes = json::object();
  const json& languages = packet.is_object() && packet.contains("languages") ? packet["languages"] : json();
  if (languages.is_object()) {
    for (const auto& [code, name] : languages.items()) {
      if (name.is_string()) lang_codes[code] = name;
    }
  } else if (languages.is_array()) {
    for (const json& name : languages) {
      if (name.is_string()) lang_codes[name.get<std::string>()] = name;
    }
  }
  if (!config_manager_ || !server_id_) return;

  std::vector<std::string> game_names;
  for (const json& game : games_list) {
    if (auto name = fields::get_optional_string(game, "name")) game_names.push_back(*name);
  }
  std::vector<std::string> language_names;
  for (const auto& [code, name] : lang_codes.items()) language_names.push_back(name.get<std::string>());

  bool changed = false;
  {
    auto lock = config_manager_->lock();
    json& profiles = config_manager_->profiles();
    json& server_options_map = ensure_map(profiles, "server_options");
    json& defaults = ensure_map(profiles, "client_options_defaults");
    json& default_notifications = ensure_map(ensure_map(defaults, "local_table"), "creation_notifications");
    json& default_subscriptions = ensure_map(ensure_map(defaults, "social"), "language_subscriptions");
    json* server_entry = nullptr;
    if (auto it = server_options_map.find(*server_id_); it != server_options_map.end() && it->is_object()) {
      server_entry = &*it;
    }
    if (!game_names.empty()) {
      changed |= add_missing_games(default_notifications, game_names);
      if (server_entry) {
        changed |= add_missing_games(ensure_map(ensure_map(*server_entry, "local_table"), "creation_notifications"),
                                     game_names);
      }
    }
    if (!language_names.empty()) {
      changed |= align_subscriptions(default_subscriptions, language_names);
      if (server_entry) {
        changed |= align_subscriptions(ensure_map(ensure_map(*server_entry, "social"), "language_subscriptions"),
                                       language_names);
      }
    }
  }
  // Saved once the lock is given back: no lock is held while writing a file.
  if (changed) {
    config_manager_->save_profiles();
    report_failed_save("The change applies until Tarvoss closes; the next start uses the settings saved before it.");
    client_options = config_manager_->get_client_options(*server_id_);
  }
  send_client_options_to_server();
}

void MainWindow::send_client_options_to_server() {
  if (!session_.connected() || !config_manager_ || !server_id_) return;
  network_->send_packet({{"type", "client_options"}, {"options", config_manager_->get_client_options(*server_id_)}});
}

void MainWindow::on_open_server_options(const json& packet) { server_options = fields::get_object(packet, "options"); }

void MainWindow::on_open_client_options(const json&) {
  if (!config_manager_ || !server_id_) {
    message_box("Client options not available", "Error", wxOK | wxICON_ERROR);
    return;
  }
  // One options dialog per session: a second request finds it open.
  if (options_dialog_) {
    options_dialog_->Raise();
    return;
  }
  // Packets and timers keep running in the dialog's loop. When the session
  // ends meanwhile the window ends the dialog; what it would still do for
  // that session (hand its options to the window, send them) is dropped.
  wxWeakRef<MainWindow> self(this);
  std::shared_ptr<const bool> session = session_token_;
  wxWeakRef<ClientOptionsDialog> dialog(new ClientOptionsDialog(
      this, config_manager_, server_id_, lang_codes, sound_manager_, &client_options,
      [self, session](const json& options) {
        if (self && *session) self->client_options = options;
      }));
  options_dialog_ = dialog.get();
  show_modal(*dialog);
  if (dialog) dialog->Destroy();
  if (!self || !*session) return;
  options_dialog_ = nullptr;
  send_client_options_to_server();
}

}  // namespace tarvoss::ui
