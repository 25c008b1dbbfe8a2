#pragma once
#include <functional>

namespace tarvoss::net {

// Hands work from the connection thread to the user-interface thread. Tasks
// must run in the order they were posted, on the one UI thread. In the app this
// runs them from the UI thread's main loop (ui/wx_dispatcher.h); core tests
// drain a queue themselves.
class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Callable from any thread; never runs the task inline.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace tarvoss::net
