#include "ui/demo_launch.h"

#include <stdlib.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include <wx/intl.h>

#include "core/common/logging.h"
#include "core/config/config_manager.h"
#include "core/config/credential_store.h"
#include "core/shell/local_demo_server.h"

namespace tarvoss::ui {
namespace fs = std::filesystem;
namespace {

// One server for the whole run: playing the demo again after a return to the
// login dialog joins the same one.
std::unique_ptr<shell::LocalDemoServer>& demo_server() {
  static std::unique_ptr<shell::LocalDemoServer> server;
  return server;
}

// The session's runtime folder is emptied when the player logs out, so even
// a client that crashed leaves nothing behind for long.
fs::path scratch_parent() {
  std::error_code error;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' &&
                                                           fs::is_directory(runtime, error)) {
    return runtime;
  }
  const fs::path temp = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : temp;
}

std::optional<fs::path> make_scratch_folder() {
  std::string pattern = (scratch_parent() / "tarvoss-demo-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return fs::path(pattern);
}

}  // namespace

std::optional<Credentials> start_demo(wxString& problem, const std::optional<fs::path>& server_program) {
  auto& server = demo_server();
  if (!server || !server->running()) {
    server.reset();
    std::optional<fs::path> program = server_program;
    if (!program) {
      std::error_code error;
      const fs::path self = fs::read_symlink("/proc/self/exe", error);
      if (!error) program = shell::find_demo_server(self);
    }
    if (!program) {
      problem = _("The demo server (tarvoss-demo-server) is not installed beside Tarvoss.");
      return std::nullopt;
    }
    try {
      server = std::make_unique<shell::LocalDemoServer>(*program, std::chrono::seconds(10));
    } catch (const std::exception& error) {
      problem = wxString::FromUTF8(error.what());
      return std::nullopt;
    }
  }

  const std::optional<fs::path> folder = make_scratch_folder();
  if (!folder) {
    problem = _("No folder could be made for the demo's settings.");
    return std::nullopt;
  }
  // The player's own store is never opened: the demo's server, account and
  // password live in a folder of their own and in memory.
  std::shared_ptr<config::ConfigManager> store(
      new config::ConfigManager(*folder, std::make_shared<config::MemoryCredentialStore>()),
      [folder = *folder](config::ConfigManager* manager) {
        delete manager;
        std::error_code error;
        fs::remove_all(folder, error);
      });
  const std::string server_id = store->add_server("Tarvoss demo", "127.0.0.1", server->port(), "The local demo server.");
  // Any password does for the demo server; the client only needs one to send.
  const std::optional<std::string> account_id = store->add_account(server_id, "Player", "demo");
  if (!account_id) {
    problem = _("The demo account could not be made.");
    return std::nullopt;
  }
  store->set_last_account(server_id, *account_id);

  Credentials credentials;
  credentials.username = "Player";
  credentials.password = "demo";
  credentials.refresh_token = "";
  credentials.server_url = store->get_server_url(server_id);
  credentials.server_id = server_id;
  credentials.account_id = account_id;
  credentials.config_manager = std::move(store);
  logging::debug("playing the demo on " + credentials.server_url.value_or(""));
  return credentials;
}

void stop_demo() { demo_server().reset(); }

}  // namespace tarvoss::ui
