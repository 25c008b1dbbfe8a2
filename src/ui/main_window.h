#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include "core/common/json.h"
#include "core/config/option_paths.h"
#include "core/net/host_lookup.h"
#include "core/net/network_client.h"
#include "core/shell/session_lifecycle.h"
#include "core/speech/speaker.h"
#include "ui/credentials.h"
#include "ui/menu_list.h"
#include "ui/one_shot_timers.h"

class wxAcceleratorTable;
class wxFocusEvent;
class wxKeyEvent;
class wxCommandEvent;
class wxCloseEvent;
class wxPanel;
class wxStaticText;
class wxTextCtrl;
class wxTimer;
class wxBoxSizer;
class wxDialog;

namespace tarvoss::audio {
class SoundManager;
}
namespace tarvoss::net {
struct CertificateInfo;
class NetworkManager;
class PacketValidator;
class UiDispatcher;
}
namespace tarvoss::shell {
class BufferSystem;
class SlashCommandClient;
enum class ReviewKey;
}
namespace tarvoss::speech {
class Speaker;
class RoutedSpeaker;
}

namespace tarvoss::ui {

// The receiver of an edit box's result.
using EditCallback = std::function<void(const std::string& text)>;

// Control sizes; the same on every platform.
struct UiPlatformConfig {
  struct Size {
    int width;
    int height;
  };
  Size window_size{980, 720};
  Size menu_size{260, 520};
  Size history_size{680, 520};
  Size chat_size{680, 28};
  Size edit_size{680, 28};
  Size multiline_size{680, 120};
  static UiPlatformConfig for_platform() { return {}; }
};

// The one main window: owns speech, sound, the connection and the message
// buffers, lays out menu, edit, chat and history, and handles every packet
// the server sends.
class MainWindow : public wxFrame, public net::NetworkClient, public MenuActivationTarget {
 public:
  // The session's time limits and delays, in milliseconds.
  struct Timings {
    int first_connection_limit_ms = 10000;
    int new_login_connection_limit_ms = 15000;
    int reconnect_pause_ms = 1000;
    int reconnect_interval_ms = 3000;
    int server_close_delay_ms = 500;
    // How long a new session's window waits for its first menu before it
    // shows anyway.
    int first_menu_wait_ms = 1500;
    // How long it waits after its first menu is in place. The menu's chosen
    // row reaches the screen reader as a focus event even while the window is
    // hidden; Orca, still busy with the login dialog's last events, may take
    // it up only once the window shows, as the focus entering the window, and
    // then says nothing when the window becomes active (no title). Showing a
    // moment later lets Orca set that event aside while the window is hidden.
    int first_menu_settle_ms = 300;
  };

  // Parts a test can replace. Anything left empty gets the real one.
  struct Parts {
    // Tests shorten these; the client uses the defaults.
    Timings timings;
    std::unique_ptr<speech::Speaker> speaker;
    std::shared_ptr<audio::SoundManager> sound_manager;
    std::shared_ptr<net::UiDispatcher> dispatcher;
    // Shows the login dialog when the window goes back to it; gives the new
    // credentials, or nothing when the player cancels.
    std::function<std::optional<Credentials>(wxWindow* parent)> login;
    // Where preferences.json lives; the settings folder by default.
    std::optional<std::string> settings_dir;
    // Session-start wait for a refresh reply, seconds.
    std::optional<double> refresh_reply_timeout;
    // Extra trusted roots for wss:// (tests trust their own certificate).
    std::optional<std::string> extra_root_certificates_pem;
    // Packet checks; the program's one validator (packet_schema.json beside
    // the program) by default.
    std::shared_ptr<const net::PacketValidator> validator;
    // Name lookup; the system's by default.
    net::HostLookup host_lookup;
  };

  explicit MainWindow(std::optional<Credentials> credentials);
  MainWindow(std::optional<Credentials> credentials, Parts parts);
  ~MainWindow() override;

  // Shows the window once its first menu is in place, or as soon as a dialog
  // of the session opens, or after Timings::first_menu_wait_ms at the latest.
  // The screen reader then says the window's title and the focused row
  // together, as the window becomes active; shown before the menu arrives,
  // the title waits behind the connecting line and the menu's first row
  // cancels it.
  void show_with_first_menu();
  // Whether the window still waits for its first menu to show.
  bool waiting_for_first_menu() const { return show_pending_; }

  // Option changes of the shell go through here: stored as the server's
  // override and mirrored into client_options. A text path is split at "/";
  // names from the server go in as their own components.
  void modify_option_value(const config::KeyPath& key_path, const json& value, bool create_mode = true);

  // History (one output path for text).
  void add_history(const std::string& text, const std::string& buffer_name = "misc",
                   bool speak_aloud = true) override;
  void add_history_spoken_as(const std::string& text, const std::string& spoken,
                             const std::string& buffer_name) override;
  void speak(const std::string& text, bool interrupt = false);

  // NetworkClient.
  void on_server_speak(const json& packet) override;
  void on_authorize_success(const json& packet) override;
  void on_connection_lost() override;
  void on_login_refused(const std::string& message) override;
  void on_trusted_certificate_changed() override;
  void on_server_status(const json& packet) override;
  void on_server_disconnect(const json& packet) override;
  std::optional<std::string> server_id() const override { return server_id_; }
  config::ConfigManager* config_manager() const override { return config_manager_.get(); }

  // Menus.
  void on_server_menu(const json& packet) override;
  void on_menu_activate(wxCommandEvent& event) override;
  void set_multiletter_navigation(bool enabled);
  void set_grid_mode(bool enabled, int grid_width = 1);

  // Input requests and edit mode.
  void on_server_request_input(const json& packet) override;
  void on_server_document_editor(const json& packet) override;
  void switch_to_edit_mode(const std::string& prompt, EditCallback receiver, const std::string& default_value = "",
                           bool multiline = false, bool read_only = false);
  void switch_to_list_mode();
  void on_edit_enter(wxCommandEvent& event);
  void on_edit_char(wxKeyEvent& event);
  void on_edit_multiline_char(wxKeyEvent& event);

  // Server audio and table events.
  void on_server_play_sound(const json& packet) override;
  void on_server_play_music(const json& packet) override;
  void on_server_play_ambience(const json& packet) override;
  void on_server_stop_ambience(const json& packet) override;
  void on_server_add_playlist(const json& packet) override;
  void on_server_start_playlist(const json& packet) override;
  void on_server_remove_playlist(const json& packet) override;
  void on_server_get_playlist_duration(const json& packet) override;
  void on_server_clear_ui(const json& packet) override;
  void on_server_game_list(const json& packet) override;
  void on_table_create(const json& packet) override;
  void on_server_pong(const json& packet) override;
  void on_ambience_down();
  void on_ambience_up();
  void on_volume_down();
  void on_volume_up();
  void on_ping();
  void on_list_online();
  void on_list_online_with_games();

  // Chat and the options exchange.
  void on_chat_enter(wxCommandEvent& event);
  void send_table_chat(const std::string& message);
  void send_global_chat(const std::string& prefix, const std::string& message);
  void on_receive_chat(const json& packet) override;
  void on_toggle_table_chat();
  void on_toggle_global_chat();
  void on_update_options_lists(const json& packet) override;
  void send_client_options_to_server();
  void on_open_server_options(const json& packet) override;
  void on_open_client_options(const json& packet) override;

  // Buffer review (shortcuts active while the menu list has the focus).
  void on_prev_buffer();
  void on_next_buffer();
  void on_first_buffer();
  void on_last_buffer();
  void on_older_message();
  void on_newer_message();
  void on_oldest_message();
  void on_newest_message();
  void on_buffer_mute_toggle();

  void on_focus_menu();

  // Connection lifecycle.
  void _auto_connect();
  void _check_connection_timeout();
  void _schedule_reconnect_after(double delay_seconds, const std::string& announcement);
  void _do_reconnect(const std::string& server_url, const std::string& username, const std::string& password);
  void _show_connection_error(const std::string& message, bool return_to_login = false);
  void _return_to_login();

  // Where the session stands (connecting, connected, reconnect expected,
  // returning to login, closing). Only the moves it allows change it.
  const shell::SessionLifecycle& session() const { return session_; }
  shell::SessionLifecycle& session() { return session_; }
  // Reconnect delays and the delayed close not yet run.
  std::size_t pending_session_timers() const { return session_timers_.pending(); }

  // Shows a dialog of this session modally: the one path for every dialog
  // that belongs to a session (the options dialog, the certificate prompt,
  // the viewer, the editor; message boxes go through message_box, counted the
  // same way). When the session ends (an error box, a return to the login
  // dialog, the window closing) the window disables and ends (Cancel) every
  // such dialog, so nothing typed afterwards reaches it, and never goes away
  // while one is still running: a close asked for meanwhile happens once the
  // last one has returned.
  int show_modal(wxDialog& dialog);
  // Dialogs shown through show_modal and still running.
  int open_modal_dialogs() const { return modal_depth_; }
  // Whether the session that `token` was taken from is still going on. A
  // dialog's actions check it, so that what a dialog does after its session
  // ended changes nothing.
  std::shared_ptr<const bool> session_token() const { return session_token_; }

  // The certificate question of a connection run of this session, on the
  // UI thread: shown at most once at a time, with the connection time limit
  // paused while the player reads it. On Trust, and only if the session and
  // the run are still current, stores `entry` as the server's trusted
  // certificate unless one has been stored meanwhile (written once). true
  // when trusted.
  bool ask_certificate_trust(const net::CertificateInfo& info, const json& entry, std::uint64_t login,
                             const std::function<bool()>& run_stopped);
  // The certificate prompt now on screen, if any.
  wxDialog* certificate_prompt() const;

  // State, read by tests and by the other concerns of the window.
  std::optional<std::string> last_server_message;
  std::optional<json> last_server_status_packet;
  json client_options = json::object();
  json server_options = json::object();
  std::string current_mode = "list";
  std::optional<std::string> current_menu_id;
  std::optional<json> current_menu_state;
  std::vector<std::optional<std::string>> current_menu_item_ids;
  bool multiletter_enabled = true;
  std::string escape_behavior = "keybind";
  json lang_codes = json::object();
  json games_list = json::array();
  EditCallback edit_mode_callback;
  bool current_edit_multiline = false;
  bool current_edit_read_only = false;
  bool _pending_edit_clear = false;
  bool _pending_multiline_clear = false;
  std::optional<std::chrono::steady_clock::time_point> _ping_start_time;

  const Credentials& credentials() const { return credentials_; }
  audio::SoundManager& sound_manager() { return *sound_manager_; }
  net::NetworkManager& network() { return *network_; }
  shell::BufferSystem& buffer_system() { return *buffer_system_; }
  speech::Speaker& speaker() { return *speaker_; }
  wxTextCtrl* history_text() const { return history_text_; }
  wxTextCtrl* chat_input() const { return chat_input_; }
  wxTextCtrl* edit_input() const { return edit_input_; }
  wxTextCtrl* edit_input_multiline() const { return edit_input_multiline_; }
  wxStaticText* edit_label() const { return edit_label_; }
  MenuList* menu_list() const { return menu_list_; }
  wxTimer* connection_timeout_timer() const { return connection_timeout_timer_.get(); }

 private:
  class SlashClient;
  std::unique_ptr<shell::SlashCommandClient> make_slash_client();
  void create_controls();
  void select_menu_row(std::size_t index);
  void cancel_edit_mode();
  void finish_edit(const std::string& text);
  void play_typing_sound();
  void step_volume(bool ambience, double step);
  void toggle_chat_mute(const std::string& key, const std::string& label);
  std::string chat_language() const;
  void _setup_accelerators();
  void on_char_hook(wxKeyEvent& event);
  void on_menu_focus(wxFocusEvent& event);
  void on_menu_unfocus(wxFocusEvent& event);
  void on_close(wxCloseEvent& event);
  void _apply_client_audio_options();
  void load_client_options();
  void start_connection_timer(int milliseconds);
  void stop_connection_timer();
  // The time limit waits while the player is asked about a certificate.
  void pause_connection_timer();
  void resume_connection_timer();
  void review(shell::ReviewKey key);
  std::filesystem::path preferences_path() const;
  std::unique_ptr<net::NetworkManager> make_network_manager();
  // Tells the player in the history when game audio is lost and when it is
  // back (the output reopens by itself).
  void watch_audio_output();
  void watch_speech_output();
  // The session's dialogs end: every dialog shown through show_modal is
  // disabled and ended (Cancel), and the session's token turns false.
  void end_modal_dialogs();
  // A modal loop of ours has returned; a close asked for meanwhile follows.
  void leave_modal();
  // The session ends the program: no question, no more timers.
  void close_window();
  // A message box of this window (counted like a modal dialog).
  int message_box(const std::string& text, const std::string& caption, long style);
  // After a save: when it failed, tells the player (once, until a save
  // succeeds again) which file and what was kept, in a box shown once the
  // current handler has returned.
  void report_failed_save(const std::string& kept);
  // Sends an answer owed to the server by the session of login number
  // `login`; dropped once a later login has started.
  void send_answer(std::uint64_t login, const json& packet);
  // Shows the window now if show_with_first_menu left it waiting.
  void show_now();
  // The first menu is in place: shows the window once it has settled.
  void show_after_first_menu();

  UiPlatformConfig ui_cfg_;
  Credentials credentials_;
  std::optional<std::string> server_id_;
  std::shared_ptr<config::ConfigManager> config_manager_;
  Parts parts_;
  std::unique_ptr<speech::Speaker> speaker_;
  // The real speaker's chooser between the screen reader and
  // speech-dispatcher (none when a test gave its own speaker), and the
  // screen reader's route in the window's status bar.
  speech::RoutedSpeaker* routed_speaker_ = nullptr;
  std::unique_ptr<class ScreenReaderNotices> screen_reader_notices_;
  std::shared_ptr<audio::SoundManager> sound_manager_;
  std::shared_ptr<net::UiDispatcher> dispatcher_;
  std::unique_ptr<net::NetworkManager> network_;
  std::unique_ptr<shell::BufferSystem> buffer_system_;
  std::unique_ptr<shell::SlashCommandClient> slash_client_;
  std::unique_ptr<wxTimer> connection_timeout_timer_;
  std::unique_ptr<wxAcceleratorTable> accel_table_with_buffers_;
  std::unique_ptr<wxAcceleratorTable> accel_table_without_buffers_;
  // Lets delayed calls notice that the window is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  shell::SessionLifecycle session_;
  OneShotTimers session_timers_;
  // The latest moment for a window waiting for its first menu.
  OneShotTimers show_timer_;
  bool show_pending_ = false;
  bool show_settling_ = false;
  int modal_depth_ = 0;
  bool told_save_failure_ = false;
  bool close_after_dialogs_ = false;
  std::vector<wxDialog*> modal_dialogs_;
  // True while the current session goes on; a new one for each login.
  std::shared_ptr<bool> session_token_ = std::make_shared<bool>(true);
  // At most one of each per session.
  wxWeakRef<wxDialog> options_dialog_;
  wxWeakRef<wxDialog> certificate_prompt_;
  // The run that ended refused a certificate other than the trusted one.
  bool certificate_changed_ = false;
  // The time limit's deadline while it runs, and what was left of it while
  // it waits for the certificate question.
  std::optional<std::chrono::steady_clock::time_point> connection_deadline_;
  std::optional<std::chrono::milliseconds> paused_connection_time_;

  wxPanel* panel_ = nullptr;
  wxStaticText* menu_label_ = nullptr;
  MenuList* menu_list_ = nullptr;
  wxStaticText* edit_label_ = nullptr;
  wxTextCtrl* edit_input_ = nullptr;
  wxTextCtrl* edit_input_multiline_ = nullptr;
  wxStaticText* chat_label_ = nullptr;
  wxTextCtrl* chat_input_ = nullptr;
  wxStaticText* history_label_ = nullptr;
  wxTextCtrl* history_text_ = nullptr;
};

}  // namespace tarvoss::ui
