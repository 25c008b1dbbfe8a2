#include "ui/message_box.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

namespace tarvoss::ui {
namespace {
MessageBoxAnswerer& answerer() {
  static MessageBoxAnswerer a;
  return a;
}
}  // namespace

int show_message_box(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
  // A dialog that is shown when it asks and gone or ended (hidden) by the
  // time the answer comes was ended by its session: the answer changes
  // nothing.
  auto* asking = parent ? dynamic_cast<wxDialog*>(wxGetTopLevelParent(parent)) : nullptr;
  const bool was_shown = asking && asking->IsShown();
  wxWeakRef<wxDialog> dialog(asking);
  const int answer = answerer() ? answerer()(MessageBoxCall{message, caption, style})
                                : wxMessageBox(message, caption, style, parent);
  if (was_shown && (!dialog || !dialog->IsShown())) return (style & wxYES_NO) ? wxNO : wxCANCEL;
  return answer;
}

void set_message_box_answerer(MessageBoxAnswerer a) { answerer() = std::move(a); }

}  // namespace tarvoss::ui
