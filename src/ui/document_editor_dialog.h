#pragma once
#include <functional>

#include <wx/dialog.h>

class wxStaticText;
class wxTextCtrl;

namespace tarvoss::ui {

// What the server sent besides the title and the content. Empty labels take
// their defaults; the source part is shown only when source_content is not
// empty; absent callbacks are simply not called.
struct DocumentEditorOptions {
  wxString content_label{};   // "Content" when empty
  wxString source_content{};  // read-only text shown above the editable field
  wxString source_label{};  // "Source" when empty
  std::function<void(const wxString&)> on_save{};  // the edited text, untrimmed
  std::function<void()> on_cancel{};
};

// Lets the player edit a longer text. Shown modally; ends with wxID_SAVE after
// a save of a changed, non-blank text (on_save called once) and wxID_CANCEL
// otherwise (on_cancel called once). Leaving with unsaved changes asks first.
class DocumentEditorDialog : public wxDialog {
 public:
  DocumentEditorDialog(wxWindow* parent, const wxString& prompt, const wxString& content,
                       DocumentEditorOptions options = {});

  // True when the editable text differs from the initial content in any character.
  bool is_changed() const;

  wxTextCtrl* content_field() const { return content_field_; }
  wxStaticText* content_label() const { return content_label_; }
  wxTextCtrl* source_field() const { return source_field_; }    // nullptr without a source
  wxStaticText* source_label() const { return source_label_; }  // nullptr without a source

 private:
  void on_save_button(wxCommandEvent& event);
  void on_cancel_button(wxCommandEvent& event);
  void on_close(wxCloseEvent& event);
  // Asks before unsaved changes are thrown away; true when leaving may go on.
  bool confirm_discard();
  void end_as_cancel();
  void finish(int result);

  wxString initial_content_;
  DocumentEditorOptions options_;
  bool finished_ = false;
  wxTextCtrl* content_field_ = nullptr;
  wxStaticText* content_label_ = nullptr;
  wxTextCtrl* source_field_ = nullptr;
  wxStaticText* source_label_ = nullptr;
};

}  // namespace tarvoss::ui
