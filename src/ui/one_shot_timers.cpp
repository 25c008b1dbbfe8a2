#include "ui/one_shot_timers.h"

#include <wx/app.h>
#include <wx/timer.h>

namespace tarvoss::ui {

OneShotTimers::~OneShotTimers() { cancel(); }

void OneShotTimers::start(int milliseconds, std::function<void()> action) {
  const int id = ++next_id_;
  auto* timer = new wxTimer();
  timer->Bind(wxEVT_TIMER, [this, id, action = std::move(action)](wxTimerEvent&) {
    // Copied first: the handler may cancel or destroy this set.
    auto run = action;
    fired(id);
    run();
  });
  pending_[id] = timer;
  timer->StartOnce(milliseconds);
}

void OneShotTimers::fired(int id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  wxTimer* timer = it->second;
  pending_.erase(it);
  // Not from inside its own handler.
  wxTheApp->CallAfter([timer] { delete timer; });
}

void OneShotTimers::cancel() {
  auto timers = std::move(pending_);
  pending_.clear();
  for (auto& [id, timer] : timers) {
    timer->Stop();
    delete timer;
  }
}

}  // namespace tarvoss::ui
