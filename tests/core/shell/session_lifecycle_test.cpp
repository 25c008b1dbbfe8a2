/*
 * Tests of the rules for moving between session states. authorize, expect_reconnect,
 * return_to_login, start_new_login and close each ask for a move and return false, leaving the
 * state as it was, when it is not allowed. The tests also cover the reconnect count, the login
 * number and reading status_mode from a packet.
 */
#include "core/shell/session_lifecycle.h"

#include <gtest/gtest.h>

namespace tarvoss::shell {
namespace {

using S = SessionState;

TEST(SessionLifecycle, AllowedMoves) {
  const S all[] = {S::connecting, S::connected, S::reconnect_expected, S::returning_to_login, S::closing};
  // Rows: from; columns: to, in the order of `all`.
  const bool table[5][5] = {
      /* connecting         */ {false, true, true, true, true},
      /* connected          */ {false, false, true, true, true},
      /* reconnect_expected */ {false, true, true, true, true},
      /* returning_to_login */ {true, false, false, false, true},
      /* closing            */ {false, false, false, false, false},
  };
  for (int from = 0; from < 5; ++from) {
    for (int to = 0; to < 5; ++to) {
      EXPECT_EQ(SessionLifecycle::allowed(all[from], all[to]), table[from][to])
          << to_string(all[from]) << " -> " << to_string(all[to]);
    }
  }
}

TEST(SessionLifecycle, AReconnectCountsAttemptsUntilAuthorized) {
  SessionLifecycle s;
  EXPECT_EQ(s.state(), S::connecting);
  ASSERT_TRUE(s.authorize());
  ASSERT_TRUE(s.expect_reconnect());
  EXPECT_FALSE(s.connected());
  // All kMaxReconnectAttempts attempts may be used; the count is exhausted by the one after them,
  // which is made below.
  for (int i = 1; i <= SessionLifecycle::kMaxReconnectAttempts; ++i) {
    EXPECT_EQ(s.count_reconnect_attempt(), i);
    EXPECT_FALSE(s.attempts_exhausted());
  }
  // A second restart order while attempts run keeps the count.
  ASSERT_TRUE(s.expect_reconnect());
  s.count_reconnect_attempt();
  EXPECT_TRUE(s.attempts_exhausted());
  ASSERT_TRUE(s.authorize());
  EXPECT_EQ(s.reconnect_attempts(), 0);
  EXPECT_TRUE(s.connected());
}

TEST(SessionLifecycle, OnlyANewLoginLeavesTheWayBackToLoginAndStartsANewSession) {
  SessionLifecycle s;
  const auto first = s.login_number();
  ASSERT_TRUE(s.authorize());
  EXPECT_FALSE(s.start_new_login());  // not while a session runs
  ASSERT_TRUE(s.return_to_login());
  EXPECT_TRUE(s.ended());
  EXPECT_FALSE(s.authorize());  // a late reply of the old connection
  EXPECT_FALSE(s.expect_reconnect());
  EXPECT_EQ(s.state(), S::returning_to_login);
  ASSERT_TRUE(s.start_new_login());
  EXPECT_EQ(s.state(), S::connecting);
  // A larger number tells the new login from the one before it.
  EXPECT_GT(s.login_number(), first);

  ASSERT_TRUE(s.close());
  // All five calls run, left to right, when the list is built, before the loop checks any result.
  for (bool moved : {s.authorize(), s.expect_reconnect(), s.return_to_login(), s.start_new_login(), s.close()}) {
    EXPECT_FALSE(moved);
  }
  EXPECT_EQ(s.state(), S::closing);
}

TEST(SessionLifecycle, StatusModeCountsAnyValueButMissingNullFalseAndEmptyText) {
  // A number or an empty object counts as set, while a packet that is no object has no status_mode
  // to read.
  const std::pair<json, bool> cases[] = {
      {json::object(), false},
      {{{"status_mode", nullptr}}, false},
      {{{"status_mode", false}}, false},
      {{{"status_mode", ""}}, false},
      {{{"status_mode", true}}, true},
      {{{"status_mode", "maintenance"}}, true},
      {{{"status_mode", "starting"}}, true},
      {{{"status_mode", 1}}, true},
      {{{"status_mode", json::object()}}, true},
      {json::array(), false},
  };
  for (const auto& [packet, set] : cases) EXPECT_EQ(status_mode_set(packet), set) << packet.dump();
}

}  // namespace
}  // namespace tarvoss::shell
