/*
 * Holds a session in one of five states and refuses moves that the transition table does not list.
 * The named moves all go through move_to, which asks allowed first and writes state_ only on a
 * yes. The attempt counter and the login number are touched only after that yes, so a refused move
 * leaves everything as it was.
 */
#include "core/shell/session_lifecycle.h"

namespace tarvoss::shell {

std::string_view to_string(SessionState state) {
  switch (state) {
    case SessionState::connecting: return "connecting";
    case SessionState::connected: return "connected";
    case SessionState::reconnect_expected: return "reconnect expected";
    case SessionState::returning_to_login: return "returning to login";
    case SessionState::closing: return "closing";
  }
  return "unknown";
}

bool SessionLifecycle::allowed(SessionState from, SessionState to) {
  using S = SessionState;
  switch (from) {
    case S::connecting:
      return to == S::connected || to == S::reconnect_expected || to == S::returning_to_login || to == S::closing;
    case S::connected:
      return to == S::reconnect_expected || to == S::returning_to_login || to == S::closing;
    case S::reconnect_expected:
      // Waiting may follow waiting, so a repeated request to reconnect succeeds instead of being
      // refused.
      return to == S::connected || to == S::reconnect_expected || to == S::returning_to_login || to == S::closing;
    case S::returning_to_login:
      return to == S::connecting || to == S::closing;
    case S::closing:
      return false;
  }
  return false;
}

bool SessionLifecycle::move_to(SessionState to) {
  if (!allowed(state_, to)) return false;
  state_ = to;
  return true;
}

bool SessionLifecycle::authorize() {
  if (!move_to(SessionState::connected)) return false;
  reconnect_attempts_ = 0;
  return true;
}

bool SessionLifecycle::expect_reconnect() {
  // Has to be read before move_to overwrites state_. A repeat while already waiting keeps the
  // count, so attempts go on adding up towards kMaxReconnectAttempts instead of starting over.
  const bool already = state_ == SessionState::reconnect_expected;
  if (!move_to(SessionState::reconnect_expected)) return false;
  if (!already) reconnect_attempts_ = 0;
  return true;
}

bool SessionLifecycle::return_to_login() { return move_to(SessionState::returning_to_login); }

bool SessionLifecycle::start_new_login() {
  if (!move_to(SessionState::connecting)) return false;
  reconnect_attempts_ = 0;
  ++login_number_;
  return true;
}

bool SessionLifecycle::close() {
  if (!move_to(SessionState::closing)) return false;
  reconnect_attempts_ = 0;
  return true;
}

bool status_mode_set(const json& packet) {
  if (!packet.is_object()) return false;
  auto it = packet.find("status_mode");
  if (it == packet.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  // Numbers, arrays and objects count as set whatever they hold, even 0 or an empty array.
  return true;
}

}  // namespace tarvoss::shell
