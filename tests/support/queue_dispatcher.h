#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/net/ui_dispatcher.h"

namespace tarvoss::test {

// The UI thread of headless tests: post() from any thread queues a task, and
// the test thread runs the queued tasks in order when it drains.
class QueueDispatcher : public net::UiDispatcher {
 public:
  void post(std::function<void()> task) override;

  // Runs every queued task, including those queued while draining. Returns
  // how many ran.
  int drain();

  // Drains until `condition` holds (checked after each drain) or the deadline
  // passes; waits for new tasks in between. Returns whether it held.
  bool wait_and_drain_until(const std::function<bool()>& condition,
                            std::chrono::milliseconds deadline = std::chrono::seconds(10));

  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tarvoss::test
