#include "ui/running_copy.h"

#include <glib-unix.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include "core/shell/single_instance.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace tarvoss::ui {

const char* const kAlreadyRunningText =
    "Tarvoss is already running, and this is its window. A second copy was not started, so that neither copy "
    "overwrites what the other saved.";
const char* const kRunningCopySilentText =
    "Tarvoss is already running for this home folder, but it did not come to the front. Close that copy, then "
    "start Tarvoss again. A second copy is not started, so that neither overwrites what the other saved.";

namespace {

gboolean on_request(gint, GIOCondition, gpointer data) {
  if (static_cast<shell::SingleInstance*>(data)->accept_request()) {
    // After the answer, from the main loop: the box may run its own loop.
    wxTheApp->CallAfter([] { show_running_copy(); });
  }
  return G_SOURCE_CONTINUE;
}

// The window the player is in: the last shown top-level window, a dialog
// over the main window when one is open.
wxTopLevelWindow* front_window() {
  wxTopLevelWindow* front = nullptr;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(window);
    if (top && top->IsShown() && !top->IsBeingDeleted()) front = top;
  }
  return front;
}

}  // namespace

void answer_later_starts(shell::SingleInstance& instance) {
  if (instance.listen_fd() < 0) return;
  g_unix_fd_add(instance.listen_fd(), G_IO_IN, on_request, &instance);
}

void show_running_copy() {
  wxTopLevelWindow* front = front_window();
  if (!front) return;
  if (front->IsIconized()) front->Iconize(false);
  front->Raise();
  if (auto* main = dynamic_cast<MainWindow*>(front)) {
    main->add_history(kAlreadyRunningText, "activity");
    return;
  }
  show_message_box(front, kAlreadyRunningText, "Tarvoss Is Already Running", wxOK | wxICON_INFORMATION);
}

}  // namespace tarvoss::ui
