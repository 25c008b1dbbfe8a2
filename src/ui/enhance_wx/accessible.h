#pragma once
#include <wx/string.h>

class wxWindow;

namespace tarvoss::ui {

// Gives a control the name a screen reader announces. On wxGTK SetName()
// never reaches ATK, so the name is set on the GTK widget's accessible object
// as well; every named control in the client goes through here.
void set_accessible_name(wxWindow* window, const wxString& name);

// The name ATK reports for the control (empty when it has none); used by tests.
wxString get_accessible_name(wxWindow* window);

// GTK tells the screen reader when a control starts showing but not when a
// top-level window does, so a screen reader that met the window before it was
// shown (the program's first window) still believes it hidden when it becomes
// active, and does not announce its title. This reports the window as showing
// each time it is mapped, before the window manager activates it.
void report_showing_when_mapped(wxWindow* top_level);

}  // namespace tarvoss::ui
