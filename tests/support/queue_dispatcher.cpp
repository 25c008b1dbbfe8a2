#include "support/queue_dispatcher.h"

namespace tarvoss::test {

void QueueDispatcher::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

int QueueDispatcher::drain() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

bool QueueDispatcher::wait_and_drain_until(const std::function<bool()>& condition,
                                           std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    drain();
    if (condition()) return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= end) return false;
    // The condition may also depend on other threads (a test peer), so look
    // again at least every 20 ms even when nothing is posted.
    auto until = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    posted_.wait_until(lock, until, [this] { return !tasks_.empty(); });
  }
}

std::size_t QueueDispatcher::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace tarvoss::test
