#pragma once
#include <memory>
#include <optional>
#include <string>

namespace tarvoss::config {
class ConfigManager;
}

namespace tarvoss::ui {

// What the login dialog hands to the main window. Absent values stay absent
// so the window can apply its own defaults ("Guest", the local server).
struct Credentials {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> refresh_token;
  std::optional<double> refresh_expires_at;
  std::optional<std::string> server_url;
  std::optional<std::string> server_id;
  std::optional<std::string> account_id;
  // The store the login dialog read; the window keeps using it until it
  // returns to the login dialog, whose new store then replaces it.
  std::shared_ptr<config::ConfigManager> config_manager;
};

}  // namespace tarvoss::ui
