// Program entry: opens the audio output, then the main window.
#include <memory>

#include <wx/app.h>
#include <wx/log.h>

#include "core/audio/audio_output.h"
#include "core/config/config_manager.h"
#include "ui/main_window.h"

namespace {

using tarvoss::ui::Credentials;

// Until the login dialog is part of the client, log in with the server and
// account used last (or as Guest on the local server when there is none).
Credentials last_used_credentials() {
  Credentials c;
  c.config_manager = std::make_shared<tarvoss::config::ConfigManager>();
  auto& store = *c.config_manager;
  auto server_id = store.get_last_server_id();
  if (!server_id || !store.get_server_by_id(*server_id)) return c;
  c.server_id = server_id;
  c.server_url = store.get_server_url(*server_id);
  auto account_id = store.get_last_account_id(*server_id);
  if (!account_id) return c;
  if (const tarvoss::json* account = store.get_account_by_id(*server_id, *account_id)) {
    c.account_id = account_id;
    c.username = account->value("username", "");
    c.password = account->value("password", "");
    std::string token = account->value("refresh_token", "");
    if (!token.empty()) c.refresh_token = token;
    const auto& expiry = (*account)["refresh_expires_at"];
    if (expiry.is_number()) c.refresh_expires_at = expiry.get<double>();
  }
  return c;
}

class TarvossApp : public wxApp {
 public:
  bool OnInit() override {
    // Diagnostics are for developers; a log dialog would only get in a
    // screen-reader user's way.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    tarvoss::audio::init_audio_output();
    auto* window = new tarvoss::ui::MainWindow(last_used_credentials());
    window->Show();
    return true;
  }

  int OnExit() override {
    tarvoss::audio::shutdown_audio_output();
    return wxApp::OnExit();
  }
};

}  // namespace

wxIMPLEMENT_APP(TarvossApp);
