// History and buffer review: every message the client shows goes through
// add_history, and the review keys walk the buffers.
#include <wx/textctrl.h>

#include "core/shell/buffer_system.h"
#include "core/speech/speaker.h"
#include "ui/main_window.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tarvoss::ui {

namespace {

// Whether the box holds text that does not end with a line break. Reads only the
// last character: the history grows for the whole session, and reading all of
// it for every line would make each line slower than the one before.
bool ends_open(wxTextCtrl& box) {
#ifdef __WXGTK__
  GtkWidget* view = box.GetConnectWidget();
  if (GTK_IS_TEXT_VIEW(view)) {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), &end);
    if (!gtk_text_iter_backward_char(&end)) return false;
    return gtk_text_iter_get_char(&end) != '\n';
  }
#endif
  const wxString text = box.GetValue();
  return !text.empty() && !text.EndsWith("\n");
}

}  // namespace

void MainWindow::speak(const std::string& text, bool interrupt) {
  try {
    speaker_->speak(text, interrupt);
  } catch (...) {
    // A failing screen reader must not stop the client.
  }
}

void MainWindow::add_history(const std::string& text, const std::string& buffer_name, bool speak_aloud) {
  const shell::HistoryAction action = buffer_system_->add_history(text, buffer_name, speak_aloud);
  if (!action.show) return;
  // Speech first: the screen reader is waiting, and appending to a long
  // history (with its accessibility events) would only delay it.
  if (action.speak) speak(text);
  wxString addition = wxString::FromUTF8(text);
  if (ends_open(*history_text_)) addition.Prepend("\n");
  // Appending moves the caret; put it back so a screen reader reading the
  // history keeps its place.
  const long caret = history_text_->GetInsertionPoint();
  history_text_->AppendText(addition + "\n");
  history_text_->SetInsertionPoint(caret);
}

void MainWindow::on_server_speak(const json& packet) {
  auto request = shell::parse_speak_packet(packet);
  if (!request) return;
  last_server_message = request->text;
  add_history(request->text, request->buffer, request->speak_aloud);
}

void MainWindow::review(shell::ReviewKey key) {
  const shell::ReviewResult result = buffer_system_->review(key);
  if (result.save_preferences) shell::save_preferences(preferences_path(), buffer_system_->get_muted_buffers());
  if (result.announcement) speak(*result.announcement, true);
}

void MainWindow::on_prev_buffer() { review(shell::ReviewKey::previous_buffer); }
void MainWindow::on_next_buffer() { review(shell::ReviewKey::next_buffer); }
void MainWindow::on_first_buffer() { review(shell::ReviewKey::first_buffer); }
void MainWindow::on_last_buffer() { review(shell::ReviewKey::last_buffer); }
void MainWindow::on_older_message() { review(shell::ReviewKey::older_message); }
void MainWindow::on_newer_message() { review(shell::ReviewKey::newer_message); }
void MainWindow::on_oldest_message() { review(shell::ReviewKey::oldest_message); }
void MainWindow::on_newest_message() { review(shell::ReviewKey::newest_message); }
void MainWindow::on_buffer_mute_toggle() { review(shell::ReviewKey::toggle_mute); }

}  // namespace tarvoss::ui
