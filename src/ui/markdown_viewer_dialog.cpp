#include "ui/markdown_viewer_dialog.h"

#include <stdexcept>

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "core/document/markdown.h"
#include "core/document/page_template.h"
#include "ui/web_page.h"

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
//
// The body takes the focus (made focusable from scripts only, so Tab still
// goes to the links and nowhere else). The page is browsed with a caret (see
// the web view module): the caret goes to the start of the first text, and
// WebKit tells the screen reader, which reads that line. Without a caret the
// arrow keys would move nothing and the screen reader would read nothing.
constexpr const char* kCaretAtStart =
    " var selection = window.getSelection();"
    " var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT,"
    "  { acceptNode: function(n) { return /\\S/.test(n.data) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP; } });"
    " var first = walker.nextNode();"
    " if (first) selection.collapse(first, 0); else selection.collapse(document.body, 0);";

constexpr const char* kOurPageReady =
    " if (!document.body || document.documentElement.lang !== 'en') return 'not ready';";

wxString focus_script() {
  return wxString("(function() {") + kOurPageReady +
         " if (!document.body.hasAttribute('tabindex')) document.body.tabIndex = -1;"
         " document.body.focus();"
         " if (window.getSelection().rangeCount === 0) {" +
         kCaretAtStart + " }"
         " return 'focused';"
         "})()";
}

// The screen reader passes over a focus or a caret that moves in a window that
// is not yet active, and does not always hear the page take the focus when
// the page and the window get it at about the same time; then neither the
// arrow keys nor H read the document as a document. So once the window is
// active and the page has the focus, the body takes the focus again and the
// caret is put at the start once more.
// WebKit reports a focus that leaves and comes back within one task as no
// change at all, so the body takes the focus back in a task of its own.
wxString refocus_script() {
  return wxString("(function() {") + kOurPageReady +
         " document.body.blur();"
         " window.getSelection().removeAllRanges();"
         " setTimeout(function() { document.body.focus();" +
         kCaretAtStart +
         " }, 0);"
         " return 'focused';"
         "})()";
}

// Our page is set with an empty base address, so WebKit shows it as this.
constexpr const char* kPageAddress = "about:blank";

bool opens_outside(const wxString& url) {
  const wxString lower = url.Lower();
  return lower.StartsWith("http://") || lower.StartsWith("https://") || lower.StartsWith("mailto:");
}

}  // namespace

MarkdownViewerDialog::MarkdownViewerDialog(wxWindow* parent, const wxString& title, const wxString& markdown) {
  // Render before any window exists, so a failure leaves nothing behind.
  const wxScopedCharBuffer utf8 = markdown.utf8_str();
  const std::string body = document::markdown_to_safe_html(std::string_view(utf8.data(), utf8.length()));
  page_ = document::build_page(system_page_colours(), body);

  Create(parent, wxID_ANY, title, wxDefaultPosition, wxSize(750, 550), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  WebPageHandlers handlers;
  handlers.loaded = [this] { on_loaded(); };
  handlers.script_result = [this](bool ok, const wxString& result) { on_script_result(ok, result); };
  handlers.navigating = [this](const wxString& url) { return allow_navigation(url); };
  handlers.new_window = [this](const wxString& url) { allow_navigation(url); };
  web_page_ = create_web_page(panel, std::move(handlers));
  wxWindow* web_view = web_page_->window();
  column->Add(web_view, 1, wxEXPAND | wxALL, 5);
  column->Add(new wxButton(panel, wxID_CLOSE, _("&Close")), 0, wxALIGN_RIGHT | wxALL, 10);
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
  Bind(wxEVT_ACTIVATE, &MarkdownViewerDialog::on_activated, this);
  open_link_ = [](const wxString& url) { wxLaunchDefaultBrowser(url); };

  web_page_->set_page(wxString::FromUTF8(page_.data(), page_.size()));
  CentreOnScreen();
}

MarkdownViewerDialog::~MarkdownViewerDialog() = default;

wxWebView* MarkdownViewerDialog::web_view() const { return web_page_ ? web_page_->web_view() : nullptr; }

void MarkdownViewerDialog::on_loaded() {
  if (document_focused_) return;
  web_page_->focus_page();
  web_page_->run_script(focus_script());
}

// Whichever comes last, the page's focus or the window's activation, gives
// the focus to the page once more, so that the screen reader hears the page
// take it in an active window.
void MarkdownViewerDialog::on_activated(wxActivateEvent& event) {
  event.Skip();
  if (event.GetActive() && document_focused_ && !refocused_) refocus_after_activation();
}

void MarkdownViewerDialog::refocus_after_activation() {
  refocused_ = true;
  web_page_->focus_page();
  web_page_->run_script(refocus_script());
}

void MarkdownViewerDialog::on_script_result(bool ok, const wxString& result) {
  if (!ok || result != "focused") return;
  if (refocused_) {
    focus_settled_ = true;
    return;
  }
  document_focused_ = true;
  if (IsActive()) refocus_after_activation();
}

// Until our document is in place the web view may load it (and the blank page
// it starts with); after that only moves within the document are allowed, so
// a link can never replace the document with a remote page that runs scripts.
bool MarkdownViewerDialog::allow_navigation(const wxString& url) {
  if (url.StartsWith(wxString(kPageAddress) + "#")) return true;
  if (url == kPageAddress && !document_focused_) return true;
  if (opens_outside(url) && open_link_) open_link_(url);
  return false;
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
