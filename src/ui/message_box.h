#pragma once
#include <functional>

#include <wx/string.h>

class wxWindow;

namespace tarvoss::ui {

// Every modal message box and question of the client goes through here, so
// tests can answer them instead of leaving a modal box waiting for a click.
// `style` takes the wxMessageBox flags (wxYES_NO | wxNO_DEFAULT |
// wxICON_QUESTION, ...); the result is wxYES, wxNO, wxOK or wxCANCEL. When
// the dialog that asked has been ended or destroyed before the answer comes
// (its session ended), the result is wxNO (wxCANCEL for boxes without Yes
// and No), so that nothing follows from the answer.
int show_message_box(wxWindow* parent, const wxString& message, const wxString& caption, long style);

struct MessageBoxCall {
  wxString message;
  wxString caption;
  long style = 0;
};

// While an answerer is installed, show_message_box calls it instead of
// showing a box. Pass an empty function to restore real boxes.
using MessageBoxAnswerer = std::function<int(const MessageBoxCall&)>;
void set_message_box_answerer(MessageBoxAnswerer answerer);

}  // namespace tarvoss::ui
