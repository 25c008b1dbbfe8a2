#pragma once
#include <functional>

#include "core/net/ui_dispatcher.h"

namespace tarvoss::ui {

// Hands work from the connection thread to the UI thread through wx's
// call-after queue, which keeps the order of posting.
class WxCallAfterDispatcher : public net::UiDispatcher {
 public:
  void post(std::function<void()> work) override;
};

}  // namespace tarvoss::ui
