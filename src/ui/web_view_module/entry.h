#pragma once
// The one function the web view module exports, looked up by name after the
// module is loaded.
class wxWindow;

namespace tarvoss::ui {
class WebPage;
struct WebPageHandlers;

// Returns a new page (owned by the caller), or null when the web view cannot
// be made. Copies the handlers.
using CreateWebPageFunction = WebPage* (*)(wxWindow* parent, const WebPageHandlers* handlers);
inline constexpr const char* kCreateWebPageSymbol = "tarvoss_create_web_page";
inline constexpr const char* kWebViewModuleFile = "libtarvoss_web_view.so";
// Relative to the folder above the program's (the install prefix); the build
// puts the module there too (src/ui/CMakeLists.txt).
inline constexpr const char* kWebViewModuleFolder = "lib/tarvoss/modules";
}  // namespace tarvoss::ui
