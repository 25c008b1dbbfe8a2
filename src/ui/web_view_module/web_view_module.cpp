// The web view module: the only code that touches wxWebView (and through it
// WebKit), loaded by create_web_page() the first time a document is shown.
#include <memory>

#include <wx/webview.h>

#include "ui/web_page.h"
#include "ui/web_view_module/entry.h"

namespace tarvoss::ui {
namespace {

class WebKitPage : public WebPage {
 public:
  WebKitPage(wxWebView* view, const WebPageHandlers& handlers)
      : view_(view), handlers_(std::make_shared<WebPageHandlers>(handlers)) {
    // The events hold the handlers, not this page: the control may outlive it.
    std::shared_ptr<WebPageHandlers> h = handlers_;
    view_->Bind(wxEVT_WEBVIEW_LOADED, [h](wxWebViewEvent&) {
      if (h->loaded) h->loaded();
    });
    view_->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, [h](wxWebViewEvent& event) {
      if (h->script_result) h->script_result(!event.IsError(), event.GetString());
    });
    view_->Bind(wxEVT_WEBVIEW_NAVIGATING, [h](wxWebViewEvent& event) {
      if (h->navigating && !h->navigating(event.GetURL())) event.Veto();
    });
    view_->Bind(wxEVT_WEBVIEW_NEWWINDOW, [h](wxWebViewEvent& event) {
      if (h->new_window) h->new_window(event.GetURL());
    });
  }
  ~WebKitPage() override { *handlers_ = WebPageHandlers{}; }

  wxWindow* window() override { return view_; }
  wxWebView* web_view() override { return view_; }
  void set_page(const wxString& html) override { view_->SetPage(html, ""); }
  void run_script(const wxString& script) override { view_->RunScriptAsync(script); }

 private:
  wxWebView* view_;
  std::shared_ptr<WebPageHandlers> handlers_;
};

}  // namespace
}  // namespace tarvoss::ui

extern "C" __attribute__((visibility("default"))) tarvoss::ui::WebPage* tarvoss_create_web_page(
    wxWindow* parent, const tarvoss::ui::WebPageHandlers* handlers) {
  try {
    wxWebView* view = wxWebView::New(parent, wxID_ANY);
    if (!view) return nullptr;
    return new tarvoss::ui::WebKitPage(view, *handlers);
  } catch (...) {
    return nullptr;
  }
}
