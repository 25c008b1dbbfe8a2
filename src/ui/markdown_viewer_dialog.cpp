#include "ui/markdown_viewer_dialog.h"

#include <stdexcept>

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "core/document/markdown.h"
#include "core/document/page_template.h"

namespace tarvoss::ui {
namespace {

document::Rgb system_colour(wxSystemColour which) {
  const wxColour colour = wxSystemSettings::GetColour(which);
  return {colour.Red(), colour.Green(), colour.Blue()};
}

document::PageColours system_page_colours() {
  return document::make_page_colours(system_colour(wxSYS_COLOUR_WINDOW), system_colour(wxSYS_COLOUR_WINDOWTEXT),
                                     system_colour(wxSYS_COLOUR_GRAYTEXT), system_colour(wxSYS_COLOUR_HOTLIGHT));
}

// The web view first loads a blank page of its own, and its "loaded" event
// fires for that one too; our page is the one whose root says lang="en".
// Only then does the body exist to take the focus.
constexpr const char* kFocusScript =
    "(function() {"
    " if (!document.body || document.documentElement.lang !== 'en') return 'not ready';"
    " document.body.focus();"
    " return 'focused';"
    "})()";

}  // namespace

MarkdownViewerDialog::MarkdownViewerDialog(wxWindow* parent, const wxString& title, const wxString& markdown) {
  // Render before any window exists, so a failure leaves nothing behind.
  const wxScopedCharBuffer utf8 = markdown.utf8_str();
  const std::string body = document::markdown_to_safe_html(std::string_view(utf8.data(), utf8.length()));
  page_ = document::build_page(system_page_colours(), body);

  Create(parent, wxID_ANY, title, wxDefaultPosition, wxSize(750, 550), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  web_view_ = wxWebView::New(panel, wxID_ANY);
  if (!web_view_) throw std::runtime_error("Could not create the web view for the document");
  column->Add(web_view_, 1, wxEXPAND | wxALL, 5);
  column->Add(new wxButton(panel, wxID_CLOSE, "&Close"), 0, wxALIGN_RIGHT | wxALL, 10);
  panel->SetSizer(column);

  // Dialog sound cues: once the shared cue helper exists, bind it here, after
  // every control is built (the Close button's press cue).

  // Escape must close the dialog even while the page has the focus: the
  // accelerator sees the key before the page does.
  wxAcceleratorEntry escape(wxACCEL_NORMAL, WXK_ESCAPE, wxID_CLOSE);
  SetAcceleratorTable(wxAcceleratorTable(1, &escape));
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { close_viewer(); }, wxID_CLOSE);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { close_viewer(); }, wxID_CLOSE);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { close_viewer(); });
  web_view_->Bind(wxEVT_WEBVIEW_LOADED, &MarkdownViewerDialog::on_loaded, this);
  web_view_->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, &MarkdownViewerDialog::on_script_result, this);

  web_view_->SetPage(wxString::FromUTF8(page_.data(), page_.size()), "");
  CentreOnScreen();
}

void MarkdownViewerDialog::on_loaded(wxWebViewEvent&) {
  if (document_focused_) return;
  web_view_->SetFocus();
  web_view_->RunScriptAsync(kFocusScript);
}

void MarkdownViewerDialog::on_script_result(wxWebViewEvent& event) {
  if (!event.IsError() && event.GetString() == "focused") document_focused_ = true;
}

void MarkdownViewerDialog::close_viewer() {
  if (IsModal()) {
    EndModal(wxID_CLOSE);
  } else {
    SetReturnCode(wxID_CLOSE);
    Hide();
  }
}

}  // namespace tarvoss::ui
