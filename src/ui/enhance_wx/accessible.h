#pragma once
#include <wx/string.h>

class wxCheckListBox;
class wxStaticBox;
class wxWindow;

namespace tarvoss::ui {

// Gives a control the name a screen reader announces. On wxGTK SetName()
// never reaches ATK, so the name is set on the GTK widget's accessible object
// as well; every named control in the client goes through here.
void set_accessible_name(wxWindow* window, const wxString& name);

// The name ATK reports for the control (empty when it has none); used by tests.
wxString get_accessible_name(wxWindow* window);

// Gives a control the description a screen reader speaks after its name:
// a note shown beside it that a player moving by focus would never reach.
void set_accessible_description(wxWindow* window, const wxString& description);
wxString get_accessible_description(wxWindow* window);

// Names each row's check-box cell after the row's text, so that a screen
// reader says the row's text with its check state. Call again after the rows
// change.
void name_check_list_rows(wxCheckListBox* list);

// Makes `label` the one text a screen reader reads as the control's label
// (it prefers a label to the control's own name); used where the label is
// not a plain caption, such as the sentence that introduces a warning.
void set_accessible_label(wxWindow* control, wxWindow* label);
// The texts of the control's labels as ATK reports them; used by tests.
wxString get_accessible_label(wxWindow* control);

// Makes a group box announced by its own caption alone.
void label_group_by_caption(wxStaticBox* box);

// Tab to a text field or spin control no longer selects its whole text: the
// screen reader's "selected" cut off the field's name and role. Called once
// at program start.
void keep_text_unselected_on_focus();

// GTK tells the screen reader when a control starts showing but not when a
// top-level window does, and the window manager activates a new window a
// moment before GTK reports it as showing; Orca passes over an activation of
// a window it believes hidden, so a new dialog's title was never announced.
// Once called, every top-level window of the program reports itself showing
// when the X server has mapped it, and says it is active again if it already
// was. A message box is named by its title, not by its kind ("Warning").
// Called once at program start.
void report_windows_showing_when_mapped();

}  // namespace tarvoss::ui
