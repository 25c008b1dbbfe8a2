#include "ui/wx_test_support.h"

#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tarvoss::test {

void pump_events() {
  // The tests run outside wxApp::MainLoop: without an active loop Pending()
  // and Dispatch() do nothing and GTK events (simulated keys) never arrive.
  wxEventLoopGuarantor active_loop;
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
  }
}

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    pump_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void focus_window(wxWindow* window) {
  wxWindow* top = wxGetTopLevelParent(window);
  if (top) {
    top->Show();
    top->Raise();
#ifdef __WXGTK__
    // Without a window manager nobody gives the window the X input focus, so
    // simulated keys would go elsewhere; present() sets it directly then.
    if (GtkWidget* handle = top->GetHandle()) gtk_window_present(GTK_WINDOW(handle));
#endif
  }
  pump_until([&] { return window->IsShownOnScreen(); }, std::chrono::seconds(5));
  window->SetFocus();
  pump_until([&] { return wxWindow::FindFocus() == window; }, std::chrono::seconds(2));
}

MessageBoxScript::MessageBoxScript(std::vector<int> answers) : answers_(std::move(answers)) {
  ui::set_message_box_answerer([this](const ui::MessageBoxCall& call) {
    calls_.push_back(call);
    if (answers_.empty()) return static_cast<int>(wxCANCEL);
    int a = answers_.front();
    answers_.erase(answers_.begin());
    return a;
  });
}

MessageBoxScript::~MessageBoxScript() { ui::set_message_box_answerer(nullptr); }

}  // namespace tarvoss::test
