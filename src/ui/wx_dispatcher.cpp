#include "ui/wx_dispatcher.h"

#include <deque>
#include <mutex>
#include <utility>

#include <wx/app.h>

#include "core/common/logging.h"

#ifdef __WXGTK__
#include <glib.h>
#endif

namespace tarvoss::ui {

namespace {

void run_task(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    logging::error(std::string("Unhandled error in a UI task: ") + e.what());
  } catch (...) {
    logging::error("Unhandled error in a UI task");
  }
}

#ifdef __WXGTK__
// One queue for every dispatcher, so tasks keep their order whichever window
// posted them. Never destroyed: its tasks are dropped by discard_ui_tasks while
// the program can still take their answers, not after main returns.
struct TaskQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
};

TaskQueue& task_queue() {
  static auto* queue = new TaskQueue;
  return *queue;
}

gboolean run_next_task(gpointer);

// Called with the queue's lock held. GTK handles X events at
// G_PRIORITY_DEFAULT, layout and redraws from G_PRIORITY_HIGH_IDLE + 10 on,
// wx's idle work at G_PRIORITY_LOW.
void schedule(TaskQueue& queue) {
  queue.scheduled = true;
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_next_task, nullptr, nullptr);
}

gboolean run_next_task(gpointer) {
  TaskQueue& queue = task_queue();
  std::function<void()> work;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.tasks.empty()) {
      queue.scheduled = false;
      return G_SOURCE_REMOVE;
    }
    work = std::move(queue.tasks.front());
    queue.tasks.pop_front();
    queue.scheduled = false;
    if (!queue.tasks.empty()) schedule(queue);
  }
  run_task(work);
  return G_SOURCE_REMOVE;
}
#endif

}  // namespace

void UiThreadDispatcher::post(std::function<void()> work) {
#ifdef __WXGTK__
  TaskQueue& queue = task_queue();
  std::lock_guard lock(queue.mutex);
  queue.tasks.push_back(std::move(work));
  if (!queue.scheduled) schedule(queue);
#else
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (!app) return;  // shutting down: nothing is left to receive it
  app->CallAfter([work = std::move(work)] { run_task(work); });
#endif
}

void discard_ui_tasks() {
#ifdef __WXGTK__
  std::deque<std::function<void()>> dropped;
  {
    TaskQueue& queue = task_queue();
    std::lock_guard lock(queue.mutex);
    dropped.swap(queue.tasks);
  }
#endif
}

}  // namespace tarvoss::ui
