// The server's audio packets, the volume keys, ping, the online lists and the
// small table events.
#include <cmath>

#include "core/audio/audio_output.h"
#include "core/audio/audio_playlist.h"
#include "core/audio/sound_manager.h"
#include "core/common/packet_fields.h"
#include "core/net/network_manager.h"
#include "core/net/ui_dispatcher.h"
#include "ui/main_window.h"
#include "ui/menu_list.h"

namespace tarvoss::ui {

namespace {

// `name`, or the older field name when it is missing.
std::string name_or(const json& packet, const char* older) {
  if (auto name = fields::get_optional_string(packet, "name")) return *name;
  return fields::get_string(packet, older);
}

// A game field shown as received: text as it is, anything else in JSON form.
std::string shown(const json& game, const char* key) {
  // Each test guards the next one: the lookup on a const JSON object is only defined for a key
  // that exists. A missing or null field becomes empty text, so a game without max_players is
  // listed as "2/ players".
  if (!game.is_object() || !game.contains(key) || game[key].is_null()) return "";
  const json& v = game[key];
  // Text is returned without the quotes that dump() would add, while a number such as 4 becomes
  // "4". The replace handler puts a substitute character in place of invalid UTF-8, where the
  // default handler would throw.
  return v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, json::error_handler_t::replace);
}

constexpr const char* kGameAudioLost = "Game audio lost. Waiting for the sound device to come back...";
constexpr const char* kGameAudioBack = "Game audio is back.";

}  // namespace

void MainWindow::watch_audio_output() {
  // Told on the audio output's own thread; the history is written on this one.
  const bool lost =
      audio::set_audio_output_listener([dispatcher = dispatcher_, window = this, alive = alive_](bool playing) {
        // The listener holds its own references to the dispatcher and the flag, so both outlive
        // the window if need be. The raw window pointer is used only inside the posted call, after
        // the flag has been checked there.
        dispatcher->post([window, alive, playing] {
          if (*alive) window->add_history(playing ? kGameAudioBack : kGameAudioLost, "misc");
        });
      });
  // Lost before this window was there: no sound server answered at start,
  // or it hangs.
  if (lost) add_history(kGameAudioLost, "misc");
}

void MainWindow::_apply_client_audio_options() {
  // Without an audio section the current volumes stay as they are. The check also keeps the lookup
  // below from inserting a null "audio" entry, since client_options is not const here.
  if (!client_options.is_object() || !client_options.contains("audio")) return;
  const json& audio = client_options["audio"];
  // Options hold percentages and the sound manager takes fractions: 35 becomes 0.35, and a missing
  // value counts as 20, giving 0.2.
  sound_manager_->set_music_volume(fields::get_number(audio, "music_volume", 20) / 100.0);
  sound_manager_->set_ambience_volume(fields::get_number(audio, "ambience_volume", 20) / 100.0);
}

void MainWindow::on_server_play_sound(const json& packet) {
  const std::string name = name_or(packet, "sound");
  if (name.empty()) return;
  // All three values arrive in hundredths: volume 50, pan -100 and pitch 150 become 0.5, -1.0 and
  // 1.5. Without them the sound plays at 1.0, centred, at pitch 1.0. Nothing is clamped here.
  sound_manager_->play_sound(name, fields::get_number(packet, "volume", 100) / 100.0,
                       fields::get_number(packet, "pan", 0) / 100.0, fields::get_number(packet, "pitch", 100) / 100.0);
}

void MainWindow::on_server_play_music(const json& packet) {
  const std::string name = name_or(packet, "music");
  if (name.empty()) return;
  sound_manager_->music(name, fields::get_bool(packet, "looping", true));
}

void MainWindow::on_server_play_ambience(const json& packet) {
  const std::string loop = fields::get_string(packet, "loop");
  // Only the loop is required; a missing intro or outro is passed on as an empty optional.
  if (loop.empty()) return;
  sound_manager_->ambience(fields::get_optional_string(packet, "intro"), loop,
                           fields::get_optional_string(packet, "outro"));
}

void MainWindow::on_server_stop_ambience(const json&) { sound_manager_->stop_ambience(false); }

void MainWindow::on_server_add_playlist(const json& packet) {
  std::vector<std::string> tracks;
  for (const json& track : fields::get_array(packet, "tracks")) {
    if (track.is_string()) tracks.push_back(track.get<std::string>());
  }
  // Entries that are not text were skipped above, so a list holding nothing usable adds no
  // playlist at all.
  if (tracks.empty()) return;
  audio::PlaylistOptions options;
  options.audio_type = fields::get_string(packet, "audio_type", "music");
  options.shuffle = fields::get_bool(packet, "shuffle_tracks", false);
  // 0 plays without end; any other value below 1 means one pass.
  const int64_t repeats = fields::get_int(packet, "repeats", 1);
  // Clamping happens in 64 bits before the cast, so a huge count cannot overflow int: -3 gives 1,
  // 0 stays 0, and 5000000 gives 1000000.
  options.repeats = repeats == 0 ? 0 : static_cast<int>(std::clamp<int64_t>(repeats, 1, 1000000));
  options.auto_start = fields::get_bool(packet, "auto_start", true);
  options.auto_remove = fields::get_bool(packet, "auto_remove", true);
  // The default id is the same in the start, remove and duration handlers, so packets that leave
  // the id out all address one playlist.
  sound_manager_->add_playlist(fields::get_string(packet, "playlist_id", "music_playlist"), tracks, options);
}

void MainWindow::on_server_start_playlist(const json& packet) {
  sound_manager_->start_playlist(fields::get_string(packet, "playlist_id", "music_playlist"));
}

void MainWindow::on_server_remove_playlist(const json& packet) {
  sound_manager_->remove_playlist(fields::get_string(packet, "playlist_id", "music_playlist"));
}

void MainWindow::on_server_get_playlist_duration(const json& packet) {
  const std::string playlist_id = fields::get_string(packet, "playlist_id", "music_playlist");
  const std::string duration_type = fields::get_string(packet, "duration_type", "total");
  // Zero is also what gets reported for an unknown playlist, an unknown duration type, or a total
  // that is not available.
  int64_t duration = 0;
  if (auto playlist = sound_manager_->get_playlist(playlist_id)) {
    if (duration_type == "total") {
      duration = playlist->get_total_duration().value_or(0);
    } else if (duration_type == "elapsed") {
      duration = playlist->get_elapsed_duration();
    } else if (duration_type == "remaining") {
      duration = playlist->get_remaining_duration();
    }
  }
  const json request_id = packet.contains("request_id") ? packet["request_id"] : json();
  // A reply goes out only for a non-empty text id or a non-zero number. The id is sent back in the
  // type it came in, so the server can match it to its request.
  const bool answer = (request_id.is_string() && !request_id.get<std::string>().empty()) ||
                      (request_id.is_number() && request_id.get<double>() != 0);
  if (!answer) return;
  network_->send_packet({{"type", "playlist_duration_response"},
                         {"request_id", request_id},
                         {"playlist_id", playlist_id},
                         {"duration_type", duration_type},
                         {"duration", duration}});
}

void MainWindow::step_volume(bool ambience, double step) {
  double volume = ambience ? sound_manager_->ambience_volume() : sound_manager_->music_volume();
  // At either end the volume stays put, but the key press is still spoken and stored: 0.95 plus
  // 0.1 gives 1.0, announced as 100%.
  volume = std::clamp(volume + step, 0.0, 1.0);
  if (ambience) {
    sound_manager_->set_ambience_volume(volume);
  } else {
    sound_manager_->set_music_volume(volume);
  }
  // Rounding matters because such fractions are inexact in binary: 0.29 times 100 falls just below
  // 29, and a plain cast would give 28.
  const int percentage = static_cast<int>(std::lround(volume * 100));
  speak(std::string(ambience ? "Ambience: " : "Music: ") + std::to_string(percentage) + "%");
  // Stored as a whole percentage, the scale _apply_client_audio_options divides by 100 again.
  modify_option_value(ambience ? "audio/ambience_volume" : "audio/music_volume", percentage);
}

void MainWindow::on_ambience_down() { step_volume(true, -0.1); }
void MainWindow::on_ambience_up() { step_volume(true, 0.1); }
void MainWindow::on_volume_down() { step_volume(false, -0.1); }
void MainWindow::on_volume_up() { step_volume(false, 0.1); }

void MainWindow::on_ping() {
  // A second ping before the reply overwrites the start time, so the next pong is measured from
  // the latest key press.
  _ping_start_time = std::chrono::steady_clock::now();
  sound_manager_->play_sound("pingstart.ogg");
  network_->send_packet({{"type", "ping"}});
}

void MainWindow::on_server_pong(const json&) {
  // A pong with no ping pending is ignored. The start time is cleared below, so one ping announces
  // at most one result.
  if (!_ping_start_time) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             *_ping_start_time);
  _ping_start_time.reset();
  sound_manager_->play_sound("pingstop.ogg");
  speak("Ping: " + std::to_string(elapsed.count()) + "ms");
}

void MainWindow::on_list_online() {
  if (session_.connected()) network_->send_packet({{"type", "list_online"}});
}

void MainWindow::on_list_online_with_games() {
  // An unset menu id also differs from "online_users", so the request goes out when no menu is
  // shown; it is held back only while that list is the current menu.
  if (session_.connected() && current_menu_id != std::optional<std::string>("online_users")) {
    network_->send_packet({{"type", "list_online_with_games"}});
  }
}

void MainWindow::on_table_create(const json& packet) {
  const std::string host = fields::get_string(packet, "host");
  const std::string game = fields::get_string(packet, "game");
  const json& notifications = fields::get_object(fields::get_object(client_options, "local_table"), "creation_notifications");
  // The setting is looked up by game name, and a game missing from the map counts as off.
  // on_update_options_lists adds newly listed games to the stored options as on.
  if (!fields::get_bool(notifications, game, false)) return;
  sound_manager_->play_sound("notify.ogg");
  add_history(host + " is hosting " + game + ".", "activity");
}

void MainWindow::on_server_game_list(const json& packet) {
  const json& games = fields::get_array(packet, "games");
  if (games.empty()) {
    add_history("No games available", "misc");
    return;
  }
  std::string text = "Available games:\n";
  for (const json& game : games) {
    // One line per game, for example "3: Chess (board) - 1/2 players". The lines are collected
    // first, so the history gets the whole list as a single entry.
    text += shown(game, "id") + ": " + shown(game, "name") + " (" + shown(game, "type") + ") - " +
            shown(game, "players") + "/" + shown(game, "max_players") + " players\n";
  }
  add_history(text, "misc");
}

void MainWindow::on_server_clear_ui(const json&) {
  // The rows, their ids and the menu's identity and state are dropped together, so no id of the
  // old menu stays behind to be matched with a later row.
  menu_list_->replace_rows({});
  current_menu_item_ids.clear();
  current_menu_id.reset();
  current_menu_state.reset();
  if (current_mode == "edit") switch_to_list_mode();
  sound_manager_->remove_all_playlists();
  sound_manager_->stop_music(true);
  sound_manager_->stop_ambience(false);
}

}  // namespace tarvoss::ui
