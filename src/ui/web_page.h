#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include <wx/string.h>

class wxWindow;
class wxWebView;

namespace tarvoss::ui {

// What a page tells its owner. Each may be empty.
struct WebPageHandlers {
  std::function<void()> loaded;
  std::function<void(bool ok, const wxString& result)> script_result;
  // Whether the page may go to `url`; false stops the navigation.
  std::function<bool(const wxString& url)> navigating;
  // The page asked for a new window on `url` (never opened by the page).
  std::function<void(const wxString& url)> new_window;
};

// A web view showing one page. The web engine is large (it loads about two
// hundred shared libraries and some fifteen megabytes), and only documents
// from the server need it, so it lives in a module of its own that is loaded
// the first time a page is made, not when the program starts.
class WebPage {
 public:
  virtual ~WebPage() = default;
  // The web view control, a child of the parent given to create_web_page.
  virtual wxWindow* window() = 0;
  virtual wxWebView* web_view() = 0;
  virtual void set_page(const wxString& html) = 0;
  virtual void run_script(const wxString& script) = 0;
  // Puts the keyboard focus in the page itself, where the screen reader reads
  // the document, rather than on the control's outer frame.
  virtual void focus_page() = 0;
};

// Makes the web view in `parent`, loading the module on first use. Throws
// std::runtime_error when the module or the web view cannot be made. The
// handlers are no longer called once the WebPage is destroyed.
std::unique_ptr<WebPage> create_web_page(wxWindow* parent, WebPageHandlers handlers);

// Where the module lies: in the program's own tree,
// `<program folder>/../lib/tarvoss/modules/libtarvoss_web_view.so`, the same
// in the build tree (build/src/tarvoss) and an installed one
// (/usr/games/tarvoss).
// No other place is tried: a fixed folder, such as the build folder of the
// machine that built the program, could be made by anyone on a player's
// machine, and its code would run inside the client.
std::filesystem::path web_view_module_path(const std::filesystem::path& program_file);

// For test programs, which do not lie in that tree: the module file to load
// instead. Call it before the first page is made.
void use_web_view_module(const std::filesystem::path& module_file);

}  // namespace tarvoss::ui
