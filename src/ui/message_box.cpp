#include "ui/message_box.h"

#include <wx/msgdlg.h>

namespace tarvoss::ui {
namespace {
MessageBoxAnswerer& answerer() {
  static MessageBoxAnswerer a;
  return a;
}
}  // namespace

int show_message_box(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
  if (answerer()) return answerer()(MessageBoxCall{message, caption, style});
  return wxMessageBox(message, caption, style, parent);
}

void set_message_box_answerer(MessageBoxAnswerer a) { answerer() = std::move(a); }

}  // namespace tarvoss::ui
