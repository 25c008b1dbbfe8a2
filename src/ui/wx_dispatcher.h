#pragma once
#include <functional>

#include "core/net/ui_dispatcher.h"

namespace tarvoss::ui {

// Hands work from the connection thread to the UI thread, in the order it was
// posted. On GTK each task runs from the main loop just after the input and
// window events already waiting (a key press, a focus change: a packet must
// see the focus the player gave), ahead of layout, redraws and wx's idle
// processing (where CallAfter runs): a line waiting behind the redraw of the
// last menu was heard late. One task runs per dispatch, so input and the
// screen reader's queries still get their turn during a burst of packets, and
// the next task is scheduled before a task runs, so packets keep arriving
// while a task shows a modal dialog.
class UiThreadDispatcher : public net::UiDispatcher {
 public:
  void post(std::function<void()> work) override;
};

// Drops the tasks no one ran, at the program's end: a task that owes an answer
// to a waiting connection thread gives it as it is destroyed.
void discard_ui_tasks();

}  // namespace tarvoss::ui
