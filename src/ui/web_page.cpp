#include "ui/web_page.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "ui/web_view_module/entry.h"

namespace tarvoss::ui {
namespace {

// Beside the program first; then the build folder, for the tests.
std::vector<std::string> module_paths() {
  std::vector<std::string> paths;
  const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
  paths.push_back((program.GetPath() + "/" + kWebViewModuleFile).utf8_string());
#ifdef TARVOSS_WEB_VIEW_MODULE_DIR
  paths.push_back(std::string(TARVOSS_WEB_VIEW_MODULE_DIR) + "/" + kWebViewModuleFile);
#endif
  return paths;
}

CreateWebPageFunction load_module() {
  static CreateWebPageFunction create = nullptr;
  if (create) return create;
  std::string problems;
  for (const std::string& path : module_paths()) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      problems += std::string("; ") + dlerror();
      continue;
    }
    create = reinterpret_cast<CreateWebPageFunction>(dlsym(module, kCreateWebPageSymbol));
    if (create) return create;
    problems += "; " + path + " has no " + kCreateWebPageSymbol;
  }
  throw std::runtime_error("Could not load the web view" + problems);
}

}  // namespace

std::unique_ptr<WebPage> create_web_page(wxWindow* parent, WebPageHandlers handlers) {
  WebPage* page = load_module()(parent, &handlers);
  if (!page) throw std::runtime_error("Could not create the web view for the document");
  return std::unique_ptr<WebPage>(page);
}

}  // namespace tarvoss::ui
