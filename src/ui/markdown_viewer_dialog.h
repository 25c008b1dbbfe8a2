#pragma once
#include <functional>
#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/event.h>

class wxWebView;

namespace tarvoss::ui {

class WebPage;

// Shows a read-only Markdown document from the server as a web page whose
// colours follow the system scheme, so a screen reader can move through real
// headings, lists, tables and links. Shown modally; ends with wxID_CLOSE.
// Construction throws (std::runtime_error) when the document cannot be
// rendered or the web view cannot be created; nothing is shown then.
//
// The page never goes anywhere else: every navigation after the document is
// stopped, and links to http, https and mailto addresses open in the
// desktop's own browser or mail program instead. Links within the document
// (#fragment) still move through it.
class MarkdownViewerDialog : public wxDialog {
 public:
  // Opens a link outside the viewer; the desktop's default handler unless a
  // test sets another.
  using LinkOpener = std::function<void(const wxString& url)>;

  MarkdownViewerDialog(wxWindow* parent, const wxString& title, const wxString& markdown);
  ~MarkdownViewerDialog() override;

  wxWebView* web_view() const;
  void set_link_opener(LinkOpener opener) { open_link_ = std::move(opener); }
  // The whole page handed to the web view: template, colours, sanitised body.
  const std::string& page() const { return page_; }
  // True once our page (not the blank one the web view starts with) has
  // loaded and the keyboard focus has moved into it, given once more after the
  // window became active: no script of ours is still on its way.
  bool document_focused() const { return focus_settled_; }

 private:
  void on_loaded();
  void on_activated(wxActivateEvent& event);
  void refocus_after_activation();
  void on_script_result(bool ok, const wxString& result);
  bool allow_navigation(const wxString& url);
  void close_viewer();

  std::string page_;
  std::unique_ptr<WebPage> web_page_;
  LinkOpener open_link_;
  bool document_focused_ = false;
  // The page has taken the focus again since the window became active.
  bool refocused_ = false;
  bool focus_settled_ = false;
};

}  // namespace tarvoss::ui
