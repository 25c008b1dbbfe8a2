#pragma once
// Shared by the login dialog and editor tests: a store on a temp folder with
// secrets in memory, and focus checks on dialogs shown under Xvfb.
#include <chrono>
#include <memory>

#include <gtk/gtk.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "core/config/config_manager.h"
#include "core/config/credential_store.h"
#include "support/temp_dir.h"
#include "ui/wx_test_support.h"

namespace tarvoss::test {

struct TestStore {
  TempDir dir;
  std::shared_ptr<config::MemoryCredentialStore> secrets = std::make_shared<config::MemoryCredentialStore>();
  std::shared_ptr<config::ConfigManager> store = std::make_shared<config::ConfigManager>(dir.path(), secrets);

  // A second store on the same folder and secrets: what the next start reads.
  std::shared_ptr<config::ConfigManager> reopen() const {
    return std::make_shared<config::ConfigManager>(dir.path(), secrets);
  }
};

// Gives a shown top-level window the input focus (no window manager does it
// under Xvfb) without moving the focus inside it.
inline void present(wxWindow* window) {
  wxWindow* top = wxGetTopLevelParent(window);
  top->Raise();
  if (GtkWidget* handle = top->GetHandle()) gtk_window_present(GTK_WINDOW(handle));
  pump_until([&] { return top->IsShownOnScreen(); }, std::chrono::seconds(5));
}

// True once `window` (or the native widget inside it) holds the focus.
inline bool focus_lands_on(wxWindow* window, std::chrono::milliseconds deadline = std::chrono::seconds(3)) {
  return pump_until(
      [&] {
        for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent()) {
          if (w == window) return true;
          if (w->IsTopLevel()) break;
        }
        return false;
      },
      deadline);
}

}  // namespace tarvoss::test
