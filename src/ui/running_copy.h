#pragma once
// The running copy's side of the one-copy rule (core/shell/single_instance.h):
// a later start on the same home folder brings this copy's front window up
// and the player hears why.
namespace tarvoss::shell {
class SingleInstance;
}

namespace tarvoss::ui {

// What the running copy says when a second start was refused.
extern const char* const kAlreadyRunningText;
// What the second start says when the running copy did not answer.
extern const char* const kRunningCopySilentText;

// Watches `instance`'s socket from the UI thread's main loop for as long as
// `instance` lives (the caller keeps it for the whole run).
void answer_later_starts(shell::SingleInstance& instance);

// Brings the front window up and says kAlreadyRunningText: spoken and in the
// history in the main window, in a box over a dialog.
void show_running_copy();

}  // namespace tarvoss::ui
