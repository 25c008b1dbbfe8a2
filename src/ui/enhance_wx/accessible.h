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

}  // namespace tarvoss::ui
