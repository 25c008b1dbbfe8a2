#pragma once
#include <chrono>
#include <functional>
#include <vector>

#include "ui/message_box.h"

class wxWindow;

namespace tarvoss::test {

// Runs the wx event loop until `condition` holds or the deadline passes.
bool pump_until(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Handles whatever is pending now (events, CallAfter calls, idle handlers).
void pump_events();

// Raises a window and gives it the keyboard focus; Xvfb has no window manager
// that would do it.
void focus_window(wxWindow* window);

// Answers every message box with the queued answers (wxYES, wxNO, wxOK...)
// in order, recording each box; with no answers left it answers wxCANCEL.
class MessageBoxScript {
 public:
  explicit MessageBoxScript(std::vector<int> answers = {});
  ~MessageBoxScript();
  const std::vector<ui::MessageBoxCall>& calls() const { return calls_; }
  void add_answer(int answer) { answers_.push_back(answer); }

 private:
  std::vector<int> answers_;
  std::vector<ui::MessageBoxCall> calls_;
};

}  // namespace tarvoss::test
