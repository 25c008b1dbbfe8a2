// History and buffer review: every message the client shows goes through
// add_history, and the review keys walk the buffers.
#include <wx/textctrl.h>

#include "core/net/ui_dispatcher.h"
#include "core/shell/buffer_system.h"
#include "core/speech/speaker.h"
#include "ui/main_window.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tarvoss::ui {

namespace {

constexpr const char* kSpeechLost = "Speech output lost. Waiting for speech-dispatcher to come back...";
constexpr const char* kSpeechBack = "Speech output is back.";

// Appends a line to the history box: on a line of its own, without moving the
// caret or the selection, so a screen reader reading the history keeps its
// place. On GTK the text goes straight into the buffer's end: wx's AppendText
// moves the caret to the end and drops the selection first, and putting the
// caret back sends the screen reader two more caret moves for every line. That
// work, and its accessibility events, ran while the line was on its way to the
// speech daemon and delayed it.
void append_line(wxTextCtrl& box, const std::string& text) {
#ifdef __WXGTK__
  GtkWidget* view = box.GetConnectWidget();
  if (GTK_IS_TEXT_VIEW(view)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    GtkTextIter last = end;
    // Reads only the last character: the history grows for the whole session.
    const bool open = gtk_text_iter_backward_char(&last) && gtk_text_iter_get_char(&last) != '\n';
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string addition = open ? "\n" : "";
    addition += valid;
    addition += '\n';
    g_free(valid);
    // The caret and the selection's other end move with text inserted where
    // they stand; only a mark at the very end stands there.
    GtkTextMark* insert = gtk_text_buffer_get_insert(buffer);
    GtkTextMark* bound = gtk_text_buffer_get_selection_bound(buffer);
    GtkTextIter caret, other;
    gtk_text_buffer_get_iter_at_mark(buffer, &caret, insert);
    gtk_text_buffer_get_iter_at_mark(buffer, &other, bound);
    const bool moves = gtk_text_iter_is_end(&caret) || gtk_text_iter_is_end(&other);
    const gint caret_offset = gtk_text_iter_get_offset(&caret);
    const gint other_offset = gtk_text_iter_get_offset(&other);
    gtk_text_buffer_insert(buffer, &end, addition.data(), static_cast<gint>(addition.size()));
    if (moves) {
      gtk_text_buffer_get_iter_at_offset(buffer, &caret, caret_offset);
      gtk_text_buffer_get_iter_at_offset(buffer, &other, other_offset);
      gtk_text_buffer_select_range(buffer, &caret, &other);
    }
    return;
  }
#endif
  wxString addition = wxString::FromUTF8(text);
  const wxString current = box.GetValue();
  if (!current.empty() && !current.EndsWith("\n")) addition.Prepend("\n");
  const long caret = box.GetInsertionPoint();
  box.AppendText(addition + "\n");
  box.SetInsertionPoint(caret);
}

}  // namespace

void MainWindow::speak(const std::string& text, bool interrupt) {
  try {
    speaker_->speak(text, interrupt);
  } catch (...) {
    // A failing screen reader must not stop the client.
  }
}

void MainWindow::watch_speech_output() {
  // Told on the speaker's own thread; the history is written on this one.
  // Neither line is spoken: the first has no voice to go to, and the voice
  // coming back (saying again what it was cut off in) says the second.
  speaker_->set_availability_listener([dispatcher = dispatcher_, window = this, alive = alive_](bool available) {
    dispatcher->post([window, alive, available] {
      if (*alive) window->add_history(available ? kSpeechBack : kSpeechLost, "misc", false);
    });
  });
}

void MainWindow::add_history(const std::string& text, const std::string& buffer_name, bool speak_aloud) {
  const shell::HistoryAction action = buffer_system_->add_history(text, buffer_name, speak_aloud);
  if (!action.show) return;
  // Speech first: the screen reader is waiting, and appending to a long
  // history (with its accessibility events) would only delay it.
  if (action.speak) speak(text);
  append_line(*history_text_, text);
}

void MainWindow::add_history_spoken_as(const std::string& text, const std::string& spoken,
                                       const std::string& buffer_name) {
  const shell::HistoryAction action = buffer_system_->add_history(text, buffer_name, true);
  if (!action.show) return;
  if (action.speak) speak(spoken);
  append_line(*history_text_, text);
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
