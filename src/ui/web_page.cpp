/*
 * Finds the web view module, loads it on the first page request and keeps its factory function,
 * which then makes each page handed to callers as a unique_ptr.
 */
#include "ui/web_page.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "ui/web_view_module/entry.h"

namespace tarvoss::ui {
namespace {

std::filesystem::path& module_override() {
  static std::filesystem::path path;
  return path;
}

std::filesystem::path module_to_load() {
  if (!module_override().empty()) return module_override();
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("Could not load the web view: the program's own path is unknown");
  return web_view_module_path(program);
}

CreateWebPageFunction load_module() {
  // Stays null when a step below throws, so the next call tries again; once set, a new override
  // has no effect.
  static CreateWebPageFunction create = nullptr;
  if (create) return create;
  const std::filesystem::path path = module_to_load();
  // RTLD_NOW makes unresolved functions fail here, not in mid-use. The handle is never closed,
  // since pages run the module's code until destroyed.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error(std::string("Could not load the web view: ") + dlerror());
  create = reinterpret_cast<CreateWebPageFunction>(dlsym(module, kCreateWebPageSymbol));
  if (!create) throw std::runtime_error("Could not load the web view: " + path.string() + " has no " + kCreateWebPageSymbol);
  return create;
}

}  // namespace

std::filesystem::path web_view_module_path(const std::filesystem::path& program_file) {
  // For /usr/games/tarvoss the two steps give /usr/games, then /usr.
  return program_file.parent_path().parent_path() / kWebViewModuleFolder / kWebViewModuleFile;
}

void use_web_view_module(const std::filesystem::path& module_file) { module_override() = module_file; }

std::unique_ptr<WebPage> create_web_page(wxWindow* parent, WebPageHandlers handlers) {
  // The pointer to this local parameter suffices because the module copies the handlers.
  WebPage* page = load_module()(parent, &handlers);
  if (!page) throw std::runtime_error("Could not create the web view for the document");
  return std::unique_ptr<WebPage>(page);
}

}  // namespace tarvoss::ui
