#pragma once
// Pig, the dice game the demo server plays: one player against the computer.
// On your turn you roll one die as often as you like; every roll adds to your
// turn total, but a 1 loses the turn total and ends the turn. Holding banks
// the turn total. The first to reach the target wins. Headless and
// deterministic for a given seed.
#include <cstdint>
#include <vector>

namespace tarvoss::demo {

enum class Player { kHuman, kComputer };

struct PigEvent {
  enum class Kind {
    kRoll,  // a face from 2 to 6 was added to the turn total
    kBust,  // a 1: the turn total is lost and the turn passes
    kBank,  // the turn total was added to the score and the turn passes
    kWin,   // the score reached the target: the game is over
  };
  Kind kind;
  Player who;
  int face = 0;        // kRoll, kBust
  int turn_total = 0;  // after the event
  int score = 0;       // the player's score after the event
};

class PigGame {
 public:
  // The computer holds once its turn total reaches `computer_holds_at`, or
  // as soon as holding would win.
  explicit PigGame(std::uint32_t seed, int target = 50, int computer_holds_at = 15);

  // The human's moves. Each returns what happened, including the whole of
  // the computer's turn when the human's turn ends. Ignored (no events) once
  // the game is over.
  std::vector<PigEvent> roll();
  std::vector<PigEvent> hold();

  bool over() const { return over_; }
  Player winner() const { return winner_; }
  int score(Player who) const { return who == Player::kHuman ? human_score_ : computer_score_; }
  int turn_total() const { return turn_total_; }
  int target() const { return target_; }

 private:
  int next_face();
  // Rolls once for `who`; returns false when the turn has ended.
  bool roll_once(Player who, std::vector<PigEvent>& events);
  void bank(Player who, std::vector<PigEvent>& events);
  void computer_turn(std::vector<PigEvent>& events);
  int& score_of(Player who) { return who == Player::kHuman ? human_score_ : computer_score_; }

  std::uint64_t state_;
  int target_;
  int computer_holds_at_;
  int human_score_ = 0;
  int computer_score_ = 0;
  int turn_total_ = 0;
  bool over_ = false;
  Player winner_ = Player::kHuman;
};

}  // namespace tarvoss::demo
