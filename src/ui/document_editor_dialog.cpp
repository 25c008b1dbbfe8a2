/*
 * Builds a resizable window for editing a longer text, optionally below a read-only source text,
 * and answers through one of two callbacks. Save, Cancel and closing the window all end in
 * finish(), which the cancelling paths reach through end_as_cancel(). The shared finished_ flag is
 * set before a callback runs, so a button or close event arriving meanwhile returns early instead
 * of answering twice.
 */
#include "ui/document_editor_dialog.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/common/text.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/message_box.h"

namespace tarvoss::ui {
namespace {

wxString or_default(const wxString& label, const wxString& fallback) { return label.empty() ? fallback : label; }

bool is_white_space(wxUniChar c) { return is_unicode_space(c.GetValue()); }

// An empty text is blank too, because the loop then finds no character to object to.
bool is_blank(const wxString& text) {
  for (wxUniChar c : text) {
    if (!is_white_space(c)) return false;
  }
  return true;
}

}  // namespace

DocumentEditorDialog::DocumentEditorDialog(wxWindow* parent, const wxString& prompt, const wxString& content,
                                           DocumentEditorOptions options)
    : wxDialog(parent, wxID_ANY, prompt, wxDefaultPosition, wxSize(700, 500),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      initial_content_(content),
      options_(std::move(options)) {
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  const long field_style = wxTE_MULTILINE | wxTE_DONTWRAP | wxHSCROLL;

  // The options parameter has been moved from by now, so the body must read options_ instead.
  if (!options_.source_content.empty()) {
    const wxString label = or_default(options_.source_label, _("Source"));
    source_label_ = new wxStaticText(panel, wxID_ANY, "&" + label);
    column->Add(source_label_, 0, wxALL, 5);
    source_field_ = new wxTextCtrl(panel, wxID_ANY, options_.source_content, wxDefaultPosition, wxDefaultSize,
                                   field_style | wxTE_READONLY);
    // The name is given without the "&" that marks the visible label's access key.
    set_accessible_name(source_field_, label);
    column->Add(source_field_, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);
    column->AddSpacer(5);
  }

  const wxString label = or_default(options_.content_label, _("Content"));
  content_label_ = new wxStaticText(panel, wxID_ANY, "&" + label);
  column->Add(content_label_, 0, wxALL, 5);
  content_field_ = new wxTextCtrl(panel, wxID_ANY, content, wxDefaultPosition, wxDefaultSize, field_style);
  set_accessible_name(content_field_, label);
  // Proportion 2 against the source's 1: if 300 pixels are left for both fields, they get 200 and
  // 100, minimum sizes permitting.
  column->Add(content_field_, 2, wxEXPAND | wxLEFT | wxRIGHT, 5);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(panel, wxID_SAVE, _("&Save")));
  buttons->AddSpacer(5);
  buttons->Add(new wxButton(panel, wxID_CANCEL, _("&Cancel")));
  column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
  panel->SetSizer(column);

  // Dialog sound cues: once the shared cue helper exists, bind it here, after
  // every control is built (buttons press, fields give focus cues).

  // Escape is turned into a press of the Cancel button by wxDialog itself.
  SetEscapeId(wxID_CANCEL);
  Bind(wxEVT_BUTTON, &DocumentEditorDialog::on_save_button, this, wxID_SAVE);
  // The handler does not skip the event, so wxDialog's default Cancel handling cannot close the
  // window after the player chose to stay.
  Bind(wxEVT_BUTTON, &DocumentEditorDialog::on_cancel_button, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &DocumentEditorDialog::on_close, this);

  CentreOnScreen();
  content_field_->SetFocus();
}

// Compares texts rather than tracking edits: typing a letter and deleting it again counts as
// unchanged.
bool DocumentEditorDialog::is_changed() const { return content_field_->GetValue() != initial_content_; }

void DocumentEditorDialog::on_save_button(wxCommandEvent&) {
  if (finished_) return;
  const wxString text = content_field_->GetValue();
  // A blank or untouched document is not worth sending: the caller hears a cancel.
  if (is_blank(text) || !is_changed()) {
    end_as_cancel();
    return;
  }
  finished_ = true;
  if (options_.on_save) options_.on_save(text);
  finish(wxID_SAVE);
}

void DocumentEditorDialog::on_cancel_button(wxCommandEvent&) {
  if (finished_ || !confirm_discard()) return;
  end_as_cancel();
}

void DocumentEditorDialog::on_close(wxCloseEvent& event) {
  if (finished_) return;
  // A close that cannot be refused (the program is shutting down) still
  // answers the server with a cancel.
  if (event.CanVeto() && !confirm_discard()) {
    // The veto tells the caller of Close() that the window stays; finished_ is still false, so
    // editing and a later attempt both work.
    event.Veto();
    return;
  }
  end_as_cancel();
}

bool DocumentEditorDialog::confirm_discard() {
  if (!is_changed()) return true;
  // No is the preselected button, and any result other than wxYES keeps the dialog open.
  return show_message_box(this, _("You have unsaved changes. Discard them?"), _("Confirm Cancel"),
                          wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxYES;
}

void DocumentEditorDialog::end_as_cancel() {
  finished_ = true;
  if (options_.on_cancel) options_.on_cancel();
  finish(wxID_CANCEL);
}

void DocumentEditorDialog::finish(int result) {
  // EndModal() is valid only while ShowModal() is running. Otherwise the result is stored and the
  // window hidden, not destroyed.
  if (IsModal()) {
    EndModal(result);
  } else {
    SetReturnCode(result);
    Hide();
  }
}

}  // namespace tarvoss::ui
