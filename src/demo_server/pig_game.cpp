/*
 * Plays the dice game on one shared set of fields and reports each step as an event. The two
 * public moves append the human's events first and then, if the turn passed without a win, the
 * computer's whole turn to the same list. Both sides use the same turn total, so a bust and a bank
 * each reset it before the other side rolls.
 */
#include "demo_server/pig_game.h"

#include <algorithm>

namespace tarvoss::demo {

PigGame::PigGame(std::uint32_t seed, int target, int computer_holds_at)
    : state_(seed * 0x9E3779B97F4A7C15ull + 1), target_(std::max(1, target)),
      computer_holds_at_(std::max(1, computer_holds_at)) {}

// A 64-bit linear congruential generator: the same faces for the same seed on
// every platform, which std::uniform_int_distribution does not promise.
int PigGame::next_face() {
  state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
  // The shift keeps the top 31 bits, because the low bits of such a generator repeat after short
  // periods.
  return static_cast<int>((state_ >> 33) % 6) + 1;
}

bool PigGame::roll_once(Player who, std::vector<PigEvent>& events) {
  const int face = next_face();
  if (face == 1) {
    turn_total_ = 0;
    events.push_back({PigEvent::Kind::kBust, who, face, 0, score_of(who)});
    return false;
  }
  turn_total_ += face;
  events.push_back({PigEvent::Kind::kRoll, who, face, turn_total_, score_of(who)});
  return true;
}

void PigGame::bank(Player who, std::vector<PigEvent>& events) {
  score_of(who) += turn_total_;
  turn_total_ = 0;
  events.push_back({PigEvent::Kind::kBank, who, 0, 0, score_of(who)});
  if (score_of(who) >= target_) {
    over_ = true;
    winner_ = who;
    events.push_back({PigEvent::Kind::kWin, who, 0, 0, score_of(who)});
  }
}

void PigGame::computer_turn(std::vector<PigEvent>& events) {
  while (roll_once(Player::kComputer, events)) {
    // With a target of 50 and 40 points banked, a turn total of 10 is enough to stop, even when
    // the limit is 15.
    if (turn_total_ >= computer_holds_at_ || computer_score_ + turn_total_ >= target_) {
      bank(Player::kComputer, events);
      return;
    }
  }
}

std::vector<PigEvent> PigGame::roll() {
  std::vector<PigEvent> events;
  if (over_) return events;
  if (!roll_once(Player::kHuman, events)) computer_turn(events);
  return events;
}

std::vector<PigEvent> PigGame::hold() {
  std::vector<PigEvent> events;
  if (over_) return events;
  bank(Player::kHuman, events);
  if (!over_) computer_turn(events);
  return events;
}

}  // namespace tarvoss::demo
