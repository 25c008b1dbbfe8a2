/*
 * Plays whole games of PigGame by a simple hold rule and checks the events they report. A game
 * depends on its seed, so equal seeds are compared event by event and another seed must deal
 * something else. The rules test keeps its own turn total and scores from the events alone, then
 * compares them with what the game says at each step and at the end.
 */
#include "demo_server/pig_game.h"

#include <gtest/gtest.h>

namespace tarvoss::demo {
namespace {

using Kind = PigEvent::Kind;

// Plays a whole game, holding once the turn total reaches `hold_at`; returns
// every event. Fails the test when the game does not end.
std::vector<PigEvent> play_out(PigGame& game, int hold_at) {
  std::vector<PigEvent> all;
  for (int move = 0; move < 2000 && !game.over(); ++move) {
    // `hold_at` has to be at least 1, so that a fresh turn with a total of 0 rolls.
    auto events = game.turn_total() >= hold_at ? game.hold() : game.roll();
    all.insert(all.end(), events.begin(), events.end());
  }
  EXPECT_TRUE(game.over());
  return all;
}

TEST(PigGame, TheSameSeedDealsTheSameGame) {
  PigGame a(42, 30), b(42, 30), c(43, 30);
  const auto ea = play_out(a, 8), eb = play_out(b, 8), ec = play_out(c, 8);
  // An ASSERT, because the loop below indexes both lists by the length of the first.
  ASSERT_EQ(ea.size(), eb.size());
  for (std::size_t i = 0; i < ea.size(); ++i) {
    EXPECT_EQ(ea[i].face, eb[i].face);
    EXPECT_EQ(ea[i].kind, eb[i].kind);
  }
  // Faces are compared only when the lengths match, which keeps `ec[i]` in range.
  bool differs = ea.size() != ec.size();
  for (std::size_t i = 0; !differs && i < ea.size(); ++i) differs = ea[i].face != ec[i].face;
  EXPECT_TRUE(differs);
}

TEST(PigGame, ScoresFollowTheRulesOverManyGames) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    // Seed 1 gives target 21 and holding at 2; seed 39 gives 59 and 20.
    const int target = 20 + static_cast<int>(seed % 40);
    PigGame game(seed, target, 15);
    const auto events = play_out(game, 1 + static_cast<int>(seed % 20));
    int score[2] = {0, 0};
    int turn = 0;
    int wins = 0;
    for (const auto& e : events) {
      const int who = e.who == Player::kHuman ? 0 : 1;
      switch (e.kind) {
        case Kind::kRoll:
          ASSERT_GE(e.face, 2);
          ASSERT_LE(e.face, 6);
          turn += e.face;
          EXPECT_EQ(e.turn_total, turn);
          break;
        case Kind::kBust:
          EXPECT_EQ(e.face, 1);
          turn = 0;
          break;
        case Kind::kBank:
          // The computer holds from 15 on, or earlier when the bank wins: at 10 points with target
          // 21, it may bank 11.
          if (who == 1) {
            EXPECT_TRUE(turn >= 15 || score[1] + turn >= target);
          }
          score[who] += turn;
          turn = 0;
          EXPECT_EQ(e.score, score[who]);
          break;
        case Kind::kWin:
          ++wins;
          EXPECT_GE(score[who], target);
          EXPECT_EQ(game.winner(), e.who);
          break;
      }
    }
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(events.back().kind, Kind::kWin);
    EXPECT_EQ(game.score(Player::kHuman), score[0]);
    EXPECT_EQ(game.score(Player::kComputer), score[1]);
    EXPECT_LT(game.score(game.winner() == Player::kHuman ? Player::kComputer : Player::kHuman), target);
    EXPECT_TRUE(game.roll().empty());
    EXPECT_TRUE(game.hold().empty());
  }
}

}  // namespace
}  // namespace tarvoss::demo
