#pragma once
#include <cstddef>
#include <functional>
#include <map>

class wxTimer;

namespace tarvoss::ui {

// One-shot timers on the UI thread that can all be called off at once: the
// session's reconnect delays and its delayed close. A timer that has fired is
// deleted once its handler has returned; cancel() stops every timer that has
// not fired yet, and the destructor does the same.
class OneShotTimers {
 public:
  OneShotTimers() = default;
  ~OneShotTimers();
  OneShotTimers(const OneShotTimers&) = delete;
  OneShotTimers& operator=(const OneShotTimers&) = delete;

  void start(int milliseconds, std::function<void()> action);
  void cancel();
  // Timers started and neither fired nor cancelled yet.
  std::size_t pending() const { return pending_.size(); }

 private:
  void fired(int id);

  int next_id_ = 0;
  std::map<int, wxTimer*> pending_;
};

}  // namespace tarvoss::ui
