// The session as the player sees it: connecting, authorization, time limits,
// lost connections, the server's disconnect orders and reconnects.
#include <algorithm>
#include <cmath>
#include <utility>

#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "core/audio/sound_manager.h"
#include "core/common/i18n.h"
#include "core/common/logging.h"
#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "core/net/errors.h"
#include "core/net/network_manager.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace tarvoss::ui {

namespace {
const char* const kDefaultServerUrl = "ws://127.0.0.1:8000";

// Requested reconnect delays are cut to whole seconds and at least one.
int whole_seconds_at_least_one(double seconds) {
  if (!std::isfinite(seconds)) return 1;
  double whole = std::trunc(seconds);
  if (whole < 1) return 1;
  if (whole > 86400) return 86400;
  return static_cast<int>(whole);
}

// The status text built from a server_status packet.
std::string status_text(const json& packet) {
  const std::string fallback = i18n::tr("Server is temporarily unavailable.");
  if (!packet.is_object() || packet.empty()) return fallback;
  std::string text = fields::get_string(packet, "message");
  if (text.empty()) text = fallback;
  const json& resume = packet.contains("resume_at") ? packet["resume_at"] : json();
  std::string resume_text;
  if (resume.is_string()) {
    resume_text = resume.get<std::string>();
  } else if (resume.is_number()) {
    resume_text = resume.dump();
  }
  if (!resume_text.empty()) text += " " + i18n::fill(i18n::tr("Expected availability: %s."), {resume_text});
  return text;
}
}  // namespace

void MainWindow::start_connection_timer(int milliseconds) {
  stop_connection_timer();
  connection_timeout_timer_ = std::make_unique<wxTimer>();
  connection_timeout_timer_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _check_connection_timeout(); });
  connection_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  connection_timeout_timer_->StartOnce(milliseconds);
}

void MainWindow::stop_connection_timer() {
  connection_deadline_.reset();
  paused_connection_time_.reset();
  if (connection_timeout_timer_) {
    connection_timeout_timer_->Stop();
    connection_timeout_timer_.reset();
  }
}

void MainWindow::pause_connection_timer() {
  if (!connection_timeout_timer_ || !connection_deadline_) return;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*connection_deadline_ -
                                                                    std::chrono::steady_clock::now());
  stop_connection_timer();
  paused_connection_time_ = std::max(left, std::chrono::milliseconds(1));
}

void MainWindow::resume_connection_timer() {
  if (!paused_connection_time_) return;
  const auto left = *paused_connection_time_;
  paused_connection_time_.reset();
  if (session_.state() == shell::SessionState::connecting) start_connection_timer(static_cast<int>(left.count()));
}

void MainWindow::_auto_connect() {
  const std::string username = credentials_.username.value_or("Guest");
  const std::string password = credentials_.password.value_or("");
  const std::string server_url = credentials_.server_url.value_or(kDefaultServerUrl);

  sound_manager_->music("connectloop.ogg", true);
  add_history(i18n::fill(i18n::tr("Connecting to %s..."), {server_url}), "activity");
  if (network_->connect(server_url, username, password, credentials_.refresh_token, credentials_.refresh_expires_at)) {
    add_history(i18n::fill(i18n::tr("Connecting as %s..."), {username}), "activity");
    start_connection_timer(parts_.timings.first_connection_limit_ms);
  } else {
    _show_connection_error(i18n::tr("Failed to start connection to server."));
  }
}

void MainWindow::on_authorize_success(const json& packet) {
  // A reply that reaches a session already ending changes nothing.
  if (!session_.authorize()) return;
  // An authorized reconnect attempt ends the attempts.
  session_timers_.cancel();
  const std::string version = fields::get_string(packet, "version", "unknown");
  std::string username = fields::get_string(packet, "username");
  if (username.empty()) username = credentials_.username.value_or("Guest");
  if (username.empty()) username = "Guest";
  const std::string server_url = credentials_.server_url.value_or("");

  stop_connection_timer();
  sound_manager_->stop_music(false);
  sound_manager_->play_sound("welcome.ogg", 1.0);

  if (server_url.empty()) {
    add_history(i18n::fill(i18n::tr("Connected as %s (server %s)"), {username, version}), "activity");
  } else {
    add_history(i18n::fill(i18n::tr("Connected to %s as %s (server %s)"), {server_url, username, version}), "activity");
  }

  const std::string token = fields::get_string(packet, "refresh_token");
  if (!token.empty() && config_manager_ && server_id_ && credentials_.account_id) {
    auto expiry = fields::get_optional_number(packet, "refresh_expires_at");
    config::AccountUpdate update;
    update.refresh_token = token;
    if (expiry && *expiry != 0) update.refresh_expires_at = static_cast<int64_t>(*expiry);
    config_manager_->update_account(*server_id_, *credentials_.account_id, update);
    report_failed_save(
        i18n::tr("You stay logged in, and the new refresh token is kept until Tarvoss closes; the next start logs "
                 "in with the saved password."));
    credentials_.refresh_token = token;
    if (expiry && *expiry != 0) credentials_.refresh_expires_at = *expiry;
  }
}

void MainWindow::_check_connection_timeout() {
  connection_timeout_timer_.reset();
  connection_deadline_.reset();
  // Authorized, waiting for a reconnect, or already ending: nothing to do.
  if (session_.state() != shell::SessionState::connecting) return;
  // The player is being asked about the certificate: the limit waits.
  if (certificate_prompt_) return;
  _show_connection_error(i18n::tr("Connection timeout: Could not connect to server."));
}

void MainWindow::on_connection_lost() {
  // After a reconnect order, or once the session is ending (the server
  // closing its socket after its own disconnect order), a lost socket is
  // expected and raises no second box.
  const bool certificate_changed = std::exchange(certificate_changed_, false);
  // No reconnect attempt can get past a certificate other than the trusted
  // one: the attempts end with the explanation instead of repeating it.
  if (certificate_changed && session_.expecting_reconnect()) {
    _show_connection_error(i18n::tr(net::kCertificateChangedText));
    return;
  }
  if (session_.expecting_reconnect() || session_.ended()) return;
  _show_connection_error(certificate_changed ? i18n::tr(net::kCertificateChangedText) : i18n::tr("Connection lost!"));
}

void MainWindow::on_trusted_certificate_changed() {
  if (session_.ended()) return;
  certificate_changed_ = true;
  add_history(i18n::tr(net::kCertificateChangedText), "activity");
}

void MainWindow::on_login_refused(const std::string& message) {
  // Only a login still under way ends here; the lost connection that follows
  // finds the session ended and adds no second box.
  if (session_.state() == shell::SessionState::connected || session_.ended()) return;
  _show_connection_error(message, true);
}

void MainWindow::on_server_status(const json& packet) {
  last_server_status_packet = packet;
  const std::string text = status_text(packet);
  add_history(text, "activity", false);
  speak(text);
}

void MainWindow::on_server_disconnect(const json& packet) {
  // Orders still queued from a session that is already ending are dropped.
  if (session_.ended()) return;
  auto delay_of = [&](double fallback) {
    auto retry = fields::get_optional_number(packet, "retry_after");
    return whole_seconds_at_least_one(retry.value_or(fallback));
  };

  if (shell::status_mode_set(packet)) {
    std::string message = fields::get_string(packet, "message");
    if (message.empty()) message = status_text(last_server_status_packet.value_or(json::object()));
    auto retry = fields::get_optional_number(packet, "retry_after");
    wxWeakRef<MainWindow> self(this);
    _show_connection_error(message, true);
    // The player logged in again (or cancelled, which closes the window).
    if (!self || session_.state() != shell::SessionState::connecting) return;
    if (retry && *retry != 0) {
      int delay = whole_seconds_at_least_one(*retry);
      _schedule_reconnect_after(
          delay, message + " " + i18n::fill(i18n::tr("Reconnecting in %s seconds..."), {std::to_string(delay)}));
    }
    return;
  }
  if (fields::get_bool(packet, "reconnect", false)) {
    int delay = delay_of(3);
    _schedule_reconnect_after(
        delay, i18n::fill(i18n::tr("Server is restarting. Reconnecting in %s seconds..."), {std::to_string(delay)}));
    return;
  }
  if (fields::get_bool(packet, "show_message", false)) {
    std::string message = fields::get_string(packet, "message");
    if (message.empty()) message = last_server_message.value_or("");
    if (message.empty()) message = i18n::tr("Disconnected by server.");
    _show_connection_error(message, fields::get_bool(packet, "return_to_login", false));
    return;
  }
  session_.close();
  session_timers_.cancel();
  stop_connection_timer();
  speak(i18n::tr("Disconnected."));
  session_timers_.start(parts_.timings.server_close_delay_ms, [this] { Close(true); });
}

void MainWindow::_schedule_reconnect_after(double delay_seconds, const std::string& announcement) {
  if (!session_.expect_reconnect()) return;
  int delay_ms = static_cast<int>(std::max(1000.0, delay_seconds * 1000.0));
  // A newer order replaces the attempts an earlier one scheduled.
  session_timers_.cancel();
  stop_connection_timer();
  speak(announcement);
  session_timers_.start(delay_ms, [this] {
    const auto& url = credentials_.server_url;
    const auto& username = credentials_.username;
    if (!url || !username) return;
    const std::string password = credentials_.password.value_or("");
    speak(i18n::tr("Reconnecting..."));
    network_->disconnect();
    session_timers_.start(parts_.timings.reconnect_pause_ms,
                          [this, u = *url, n = *username, password] { _do_reconnect(u, n, password); });
  });
}

void MainWindow::_do_reconnect(const std::string& server_url, const std::string& username, const std::string& password) {
  // An authorized attempt or the end of the session ends the attempts.
  if (!session_.expecting_reconnect()) return;
  // The player is being asked about the certificate this attempt was shown:
  // a new attempt would replace it with another question. Look again later.
  if (certificate_prompt_) {
    session_timers_.start(parts_.timings.reconnect_interval_ms, [this, server_url, username, password] {
      _do_reconnect(server_url, username, password);
    });
    return;
  }
  const int attempt = session_.count_reconnect_attempt();
  if (session_.attempts_exhausted()) {
    speak(i18n::tr("Failed to reconnect after multiple attempts."));
    close_window();
    return;
  }
  add_history(i18n::fill(i18n::tr("Reconnecting as %s... (attempt %s)"), {username, std::to_string(attempt)}), "misc");
  network_->disconnect();
  if (network_->connect(server_url, username, password, credentials_.refresh_token, credentials_.refresh_expires_at)) {
    session_timers_.start(parts_.timings.reconnect_interval_ms, [this, server_url, username, password] {
      _do_reconnect(server_url, username, password);
    });
  } else {
    speak(i18n::tr("Failed to reconnect."));
    close_window();
  }
}

void MainWindow::_show_connection_error(const std::string& message, bool return_to_login) {
  const bool moved = return_to_login ? session_.return_to_login() : session_.close();
  if (!moved) return;
  session_timers_.cancel();
  stop_connection_timer();
  sound_manager_->stop_music(false);
  network_->disconnect(true, 3.0);
  // Nothing of this session stays open behind the box.
  end_modal_dialogs();

  std::string body = message;
  if (last_server_message && !last_server_message->empty() && body.find(*last_server_message) == std::string::npos) {
    body += "\n\n" + i18n::fill(i18n::tr("Server message: %s"), {*last_server_message});
  }
  body += "\n\n";
  body += return_to_login ? i18n::tr("Returning to the login dialog.") : i18n::tr("The application will now close.");
  message_box(body, i18n::tr("Connection Error"), wxOK | wxICON_ERROR);

  if (return_to_login) {
    _return_to_login();
  } else {
    close_window();
  }
}

void MainWindow::close_window() {
  session_.close();
  session_timers_.cancel();
  stop_connection_timer();
  Close(true);
}

void MainWindow::_return_to_login() {
  // The open request dies with its session, unanswered.
  switch_to_list_mode();
  show_pending_ = false;
  show_settling_ = false;
  show_timer_.cancel();
  Hide();
  std::optional<Credentials> fresh;
  if (parts_.login) {
    wxWeakRef<MainWindow> self(this);
    ++modal_depth_;
    fresh = parts_.login(this);
    if (!self) return;
    leave_modal();
  }
  if (!fresh) {
    close_window();
    return;
  }
  // Anything a timer was still to do for the old session (none should be
  // left) must not touch the new one.
  session_timers_.cancel();
  session_.start_new_login();
  session_token_ = std::make_shared<bool>(true);
  credentials_ = *fresh;
  server_id_ = credentials_.server_id;
  config_manager_ = credentials_.config_manager;
  last_server_message.reset();
  stop_connection_timer();
  client_options = json::object();
  load_client_options();
  network_->disconnect(true, 3.0);
  network_ = make_network_manager();
  history_text_->Clear();
  show_with_first_menu();

  const std::string server_url = credentials_.server_url.value_or(kDefaultServerUrl);
  const std::string username = credentials_.username.value_or("Guest");
  add_history(i18n::fill(i18n::tr("Connecting to %s as %s..."), {server_url, username}), "activity");
  sound_manager_->music("connectloop.ogg", true);
  if (network_->connect(server_url, username, credentials_.password.value_or(""), credentials_.refresh_token,
                        credentials_.refresh_expires_at)) {
    start_connection_timer(parts_.timings.new_login_connection_limit_ms);
  } else {
    _show_connection_error(i18n::tr("Failed to start connection to server."));
  }
}

}  // namespace tarvoss::ui
