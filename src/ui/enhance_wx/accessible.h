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

// Gives a window the description a screen reader reads after its name (Orca
// reads a dialog's description when the dialog opens).
void set_accessible_description(wxWindow* window, const wxString& description);
wxString get_accessible_description(wxWindow* window);

// GTK tells the screen reader when a control starts showing but not when a
// top-level window does, and the window manager activates a new window a
// moment before GTK reports it as showing; Orca passes over an activation of
// a window it believes hidden, so a new dialog's title was never announced.
// Once called, every top-level window of the program reports itself showing
// when the X server has mapped it, and says it is active again if it already
// was. Called once at program start.
void report_windows_showing_when_mapped();

}  // namespace tarvoss::ui
