#pragma once
#include <string>

#include <wx/dialog.h>

class wxWebView;
class wxWebViewEvent;

namespace tarvoss::ui {

// Shows a read-only Markdown document from the server as a web page whose
// colours follow the system scheme, so a screen reader can move through real
// headings, lists, tables and links. Shown modally; ends with wxID_CLOSE.
// Construction throws (std::runtime_error) when the document cannot be
// rendered or the web view cannot be created; nothing is shown then.
class MarkdownViewerDialog : public wxDialog {
 public:
  MarkdownViewerDialog(wxWindow* parent, const wxString& title, const wxString& markdown);

  wxWebView* web_view() const { return web_view_; }
  // The whole page handed to the web view: template, colours, sanitised body.
  const std::string& page() const { return page_; }
  // True once our page (not the blank one the web view starts with) has
  // loaded and the keyboard focus has moved into it.
  bool document_focused() const { return document_focused_; }

 private:
  void on_loaded(wxWebViewEvent& event);
  void on_script_result(wxWebViewEvent& event);
  void close_viewer();

  std::string page_;
  wxWebView* web_view_ = nullptr;
  bool document_focused_ = false;
};

}  // namespace tarvoss::ui
