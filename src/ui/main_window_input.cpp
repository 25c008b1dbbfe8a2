// Input requests: the server asks for a line, a block of text, shows a
// Markdown document, or hands over a document to edit.
#include <random>

#include <wx/app.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "core/audio/sound_manager.h"
#include "core/common/i18n.h"
#include "core/common/logging.h"
#include "core/common/packet_fields.h"
#include "core/net/network_manager.h"
#include "core/shell/key_names.h"
#include "ui/document_editor_dialog.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/main_window.h"
#include "ui/markdown_viewer_dialog.h"
#include "ui/menu_list.h"

namespace tarvoss::ui {

namespace {

// Both char handlers use this to tell moving through the text from typing over it. The numpad keys
// have codes of their own in wx, so they are listed beside the main ones.
bool is_navigation_key(int code) {
  switch (code) {
    case WXK_LEFT: case WXK_RIGHT: case WXK_UP: case WXK_DOWN:
    case WXK_HOME: case WXK_END: case WXK_PAGEUP: case WXK_PAGEDOWN:
    case WXK_NUMPAD_LEFT: case WXK_NUMPAD_RIGHT: case WXK_NUMPAD_UP: case WXK_NUMPAD_DOWN:
    case WXK_NUMPAD_HOME: case WXK_NUMPAD_END: case WXK_NUMPAD_PAGEUP: case WXK_NUMPAD_PAGEDOWN:
      return true;
    default:
      return false;
  }
}

// The range runs from space (32) to tilde (126). Backspace (8), Enter (13), Delete (127) and the
// wx codes for special keys, which start at 300, fall outside it, so none of them counts as
// typing.
bool printable(int code) { return code >= 32 && code <= 126; }

bool command_held(const wxKeyEvent& event) { return event.ControlDown() || event.AltDown() || event.MetaDown(); }

bool option_flag(const json& options, const char* group, const char* key, bool fallback) {
  return fields::get_bool(fields::get_object(options, group), key, fallback);
}

}  // namespace

// A Markdown document is shown modally and answered with an empty text before this returns. Any
// other format only opens edit mode here; the receiver is called later, from cancel_edit_mode or
// finish_edit.
void MainWindow::on_server_request_input(const json& packet) {
  const std::string prompt = fields::get_string(packet, "prompt", i18n::tr("Enter text:"));
  const std::string input_id = fields::get_string(packet, "input_id");
  std::string default_value = fields::get_string(packet, "default_value");
  const bool multiline = fields::get_bool(packet, "multiline", false);
  const bool read_only = fields::get_bool(packet, "read_only", false);
  const std::string format = fields::get_string(packet, "content_format", "text");

  // The answer belongs to the session that asked; a later login never gets it.
  EditCallback receiver = [this, input_id, login = session_.login_number()](const std::string& text) {
    json answer = {{"type", "editbox"}, {"text", text}};
    // The id is sent back only when the request carried one; otherwise the answer has no such
    // field.
    if (!input_id.empty()) answer["input_id"] = input_id;
    send_answer(login, answer);
  };

  if (format == "markdown") {
    if (default_value.empty()) default_value = i18n::tr("*No documentation available.*");
    wxWeakRef<MainWindow> self(this);
    try {
      // On the heap: the window ends it before it closes, and destroys it here.
      wxWeakRef<MarkdownViewerDialog> viewer(
          new MarkdownViewerDialog(this, wxString::FromUTF8(prompt), wxString::FromUTF8(default_value)));
      // The dialog runs its own event loop, in which both the viewer and this window can be
      // destroyed. The weak references turn null in that case, hence the tests after it.
      show_modal(*viewer);
      if (viewer) viewer->Destroy();
    } catch (const std::exception& e) {
      logging::error(std::string("Could not show the document: ") + e.what());
    }
    // Reached after an exception too, so a document that could not be shown still gets its empty
    // answer. The receiver holds a plain this, so self has to be tested first.
    if (self) receiver("");
    return;
  }
  switch_to_edit_mode(prompt, std::move(receiver), default_value, multiline, read_only);
}

void MainWindow::switch_to_edit_mode(const std::string& prompt, EditCallback receiver, const std::string& default_value,
                                     bool multiline, bool read_only) {
  // A request that arrives during edit mode finds the list already hidden and only swaps the
  // label, the box and the receiver.
  if (current_mode != "edit") {
    menu_list_->Hide();
    menu_label_->Hide();
  }
  const wxString label = prompt.empty() ? _("&Edit") : wxString::FromUTF8(prompt);
  edit_label_->SetLabel(label);

  wxTextCtrl* box = multiline ? edit_input_multiline_ : edit_input_;
  wxTextCtrl* other = multiline ? edit_input_ : edit_input_multiline_;
  other->Hide();
  box->Show();
  box->Clear();
  // ChangeValue, unlike SetValue, raises no text event for a change the player did not make.
  box->ChangeValue(wxString::FromUTF8(default_value));
  box->SetEditable(!read_only);
  // The name is the label without its mnemonic mark: "&Edit" is given as "Edit".
  set_accessible_name(box, wxStripMenuCodes(label));
  current_edit_multiline = multiline;

  // While armed, the first printable key replaces the default text. With "Bob" in the box, typing
  // A leaves "A", while pressing Left first disarms it and keeps "Bob". Only the box being shown
  // can be armed.
  const bool armed = !default_value.empty() && !read_only && box->IsEnabled();
  (multiline ? _pending_multiline_clear : _pending_edit_clear) = armed;
  (multiline ? _pending_edit_clear : _pending_multiline_clear) = false;
  if (armed) {
    std::weak_ptr<bool> alive = alive_;
    // Queued, so it runs from the event loop after the SetFocus below. By then the window may be
    // gone or the box hidden again, so both are checked.
    CallAfter([this, alive, box] {
      if (auto a = alive.lock(); a && *a && box->IsShown()) box->SelectAll();
    });
  }

  edit_label_->Show();
  current_mode = "edit";
  edit_mode_callback = std::move(receiver);
  current_edit_read_only = read_only;
  panel_->Layout();
  box->SetFocus();
}

// Does nothing outside edit mode, so callers need not check the mode. The receiver is dropped
// without being called: whoever wants the request answered must take it out first, as
// cancel_edit_mode and finish_edit do.
void MainWindow::switch_to_list_mode() {
  if (current_mode != "edit") return;
  edit_input_->Hide();
  edit_input_multiline_->Hide();
  edit_label_->Hide();
  menu_label_->Show();
  menu_list_->Show();
  panel_->Layout();
  menu_list_->SetFocus();
  current_mode = "list";
  edit_mode_callback = nullptr;
  _pending_edit_clear = false;
  _pending_multiline_clear = false;
}

void MainWindow::cancel_edit_mode() {
  // Taken before switching: switching forgets the receiver.
  EditCallback receiver = std::move(edit_mode_callback);
  // Cancelling sends an empty text, the same answer as submitting an empty line. The receiver runs
  // while edit mode is still on, so an edit it opened itself would be closed by the switch that
  // follows.
  if (receiver) receiver("");
  switch_to_list_mode();
}

void MainWindow::finish_edit(const std::string& text) {
  EditCallback receiver = std::move(edit_mode_callback);
  if (receiver) receiver(text);
  switch_to_list_mode();
}

void MainWindow::play_typing_sound() {
  // Seeded once and kept between calls. Both bounds of the pick are included, so the names run
  // from typing1.ogg to typing4.ogg.
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(1, 4);
  sound_manager_->play_sound("typing" + std::to_string(pick(generator)) + ".ogg", 0.5);
}

void MainWindow::on_edit_char(wxKeyEvent& event) {
  const int code = event.GetKeyCode();
  if (code == WXK_ESCAPE) {
    cancel_edit_mode();
    return;
  }
  // Moving the caret or using a shortcut such as Ctrl+C means the default text is being worked
  // with, so it is no longer replaced. Skip() lets the box handle the key.
  if (is_navigation_key(code) || command_held(event)) {
    _pending_edit_clear = false;
    event.Skip();
    return;
  }
  // The box is emptied before Skip() at the end hands it the character, which then becomes its
  // whole content.
  if (_pending_edit_clear && !current_edit_read_only && printable(code)) {
    edit_input_->Clear();
    _pending_edit_clear = false;
  }
  if (printable(code) && !current_edit_read_only &&
      option_flag(client_options, "interface", "play_typing_sounds", true)) {
    play_typing_sound();
  }
  event.Skip();
}

void MainWindow::on_edit_enter(wxCommandEvent&) {
  wxString text = edit_input_->GetValue();
  // Blanks go from the right end, then the left: "  hi " is sent as "hi". The multiline box sends
  // its text untrimmed.
  text.Trim(true).Trim(false);
  finish_edit(text.utf8_string());
}

void MainWindow::on_edit_multiline_char(wxKeyEvent& event) {
  const int code = event.GetKeyCode();
  const bool enter = code == WXK_RETURN;
  if (code == WXK_ESCAPE) {
    cancel_edit_mode();
    return;
  }
  // Ctrl+Enter is let through to the Enter handling below; Alt+Enter without Ctrl stays with the
  // box.
  if (is_navigation_key(code) || (command_held(event) && !(enter && event.ControlDown()))) {
    _pending_multiline_clear = false;
    event.Skip();
    return;
  }
  if (_pending_multiline_clear && !current_edit_read_only && printable(code) && !command_held(event)) {
    edit_input_multiline_->Clear();
    _pending_multiline_clear = false;
  }
  if (enter) {
    // Nothing can be typed here, so Enter finishes whatever the invert option says.
    if (current_edit_read_only) {
      finish_edit(edit_input_multiline_->GetValue().utf8_string());
      return;
    }
    const bool modified = event.ShiftDown() || event.ControlDown();
    const bool inverted = option_flag(client_options, "interface", "invert_multiline_enter_behavior", false);
    // With the option off, plain Enter (false == false) submits and Shift+Enter or Ctrl+Enter
    // makes a new line. With it on, plain Enter makes the new line and the modified ones submit.
    if (modified == inverted) {
      finish_edit(edit_input_multiline_->GetValue().utf8_string());
      return;
    }
    // A new line. Ctrl+Enter is not one the box inserts by itself.
    if (event.ControlDown()) {
      edit_input_multiline_->WriteText("\n");
      return;
    }
    event.Skip();
    return;
  }
  if (printable(code) && !current_edit_read_only &&
      option_flag(client_options, "interface", "play_typing_sounds", true)) {
    play_typing_sound();
  }
  event.Skip();
}

void MainWindow::on_server_document_editor(const json& packet) {
  const std::string dialog_id = fields::get_string(packet, "dialog_id");
  const std::string content = fields::get_string(packet, "content");
  const std::string prompt = fields::get_string(packet, "prompt", i18n::tr("Edit document"));

  // Answered exactly once, and only to the session that asked.
  wxWeakRef<MainWindow> self(this);
  // Shared because send is copied into both dialog callbacks and called once more at the end. A
  // flag held by value would be separate in each copy, and the closing "cancel" would follow a
  // "save".
  auto answered = std::make_shared<bool>(false);
  auto send = [self, answered, dialog_id, login = session_.login_number()](const std::string& action,
                                                                          const std::string& text) {
    if (*answered || !self) return;
    *answered = true;
    self->send_answer(login, {{"type", "document_editor"}, {"dialog_id", dialog_id}, {"action", action}, {"content", text}});
  };

  DocumentEditorOptions options;
  options.content_label = wxString::FromUTF8(fields::get_string(packet, "content_label"));
  options.source_content = wxString::FromUTF8(fields::get_string(packet, "source_content"));
  options.source_label = wxString::FromUTF8(fields::get_string(packet, "source_label"));
  options.on_save = [send](const wxString& text) { send("save", text.utf8_string()); };
  options.on_cancel = [send] { send("cancel", ""); };
  // On the heap: the window ends it before it closes, and destroys it here.
  wxWeakRef<DocumentEditorDialog> dialog(
      new DocumentEditorDialog(this, wxString::FromUTF8(prompt), wxString::FromUTF8(content), options));
  show_modal(*dialog);
  if (dialog) dialog->Destroy();
  // Closed otherwise than by Save or Cancel, or ended by the window.
  send("cancel", "");
}

}  // namespace tarvoss::ui
