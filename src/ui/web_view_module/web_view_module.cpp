// The web view module: the only code that touches wxWebView (and through it
// WebKit), loaded by create_web_page() the first time a document is shown.
#include <memory>

#include <gtk/gtk.h>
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
  void focus_page() override {
    if (GtkWidget* page = page_widget()) gtk_widget_grab_focus(page);
  }

 private:
  GtkWidget* page_widget() const { return static_cast<GtkWidget*>(view_->GetNativeBackend()); }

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
    // With caret browsing the arrow keys move a caret through the text, line by
    // line, and WebKit reports each move to the screen reader, which reads the
    // line; without it they only scroll, and the screen reader says nothing.
    // The view's settings can be replaced but not read back, so it gets a
    // fresh set (WebKit's defaults, as the view was made with) plus this one.
    const GType settings_type = g_type_from_name("WebKitSettings");
    if (settings_type) {
      GObject* settings = static_cast<GObject*>(g_object_new(settings_type, "enable-caret-browsing", TRUE, nullptr));
      g_object_set(view->GetNativeBackend(), "settings", settings, nullptr);
      g_object_unref(settings);
    }
    // wx puts WebKit's widget in a scrolled window of its own, which takes the
    // focus itself when asked to (the screen reader then says "scroll pane" and
    // the keys never reach the page) and is one more Tab stop that reads
    // nothing. Without the focus of its own it hands the focus to the page.
    GtkWidget* outer = view->GetHandle();
    if (outer && outer != view->GetNativeBackend()) gtk_widget_set_can_focus(outer, FALSE);
    return new tarvoss::ui::WebKitPage(view, *handlers);
  } catch (...) {
    return nullptr;
  }
}
