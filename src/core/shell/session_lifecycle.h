#pragma once
// The life of a session as the player sees it, as one state with the moves
// that may follow each other. The main window drives it (its timers, boxes and
// the connection manager live in the wx layer); this part only says where the
// session stands, so it can be tested without a display.
#include <cstdint>
#include <string_view>

#include "core/common/json.h"

namespace tarvoss::shell {

enum class SessionState {
  // A first or new login is being made: socket, certificate, authorization.
  connecting,
  // The server accepted the login.
  connected,
  // The server asked us to come back later; attempts run on timers.
  reconnect_expected,
  // An error box, then the login dialog, are on their way or shown.
  returning_to_login,
  // The window is going away; nothing brings the session back.
  closing,
};

std::string_view to_string(SessionState state);

class SessionLifecycle {
 public:
  static constexpr int kMaxReconnectAttempts = 30;

  SessionState state() const { return state_; }
  bool connected() const { return state_ == SessionState::connected; }
  bool expecting_reconnect() const { return state_ == SessionState::reconnect_expected; }
  bool returning_to_login() const { return state_ == SessionState::returning_to_login; }
  bool closing() const { return state_ == SessionState::closing; }
  // The session is over for good or for now: what the old connection still
  // delivers (a lost socket, a late time limit) changes nothing.
  bool ended() const { return closing() || returning_to_login(); }
  int reconnect_attempts() const { return reconnect_attempts_; }
  // Grows with every new login. Answers owed to the server (an edit box, a
  // document) carry the number of the session that asked, and are dropped
  // when a later session is running.
  std::uint64_t login_number() const { return login_number_; }

  static bool allowed(SessionState from, SessionState to);

  // The moves. Each answers false and changes nothing when the current state
  // does not allow it.
  bool authorize();          // connecting or reconnect_expected -> connected
  bool expect_reconnect();   // -> reconnect_expected (again, too)
  bool return_to_login();    // -> returning_to_login
  bool start_new_login();    // returning_to_login -> connecting, a new login number
  bool close();              // -> closing, from anywhere but closing

  // Counts one reconnect attempt and answers the count.
  int count_reconnect_attempt() { return ++reconnect_attempts_; }
  bool attempts_exhausted() const { return reconnect_attempts_ > kMaxReconnectAttempts; }

 private:
  bool move_to(SessionState to);

  SessionState state_ = SessionState::connecting;
  int reconnect_attempts_ = 0;
  std::uint64_t login_number_ = 1;
};

// Whether a disconnect packet's status_mode is set: any value but a missing
// field, null, false or empty text ("maintenance" and true both count).
bool status_mode_set(const json& packet);

}  // namespace tarvoss::shell
