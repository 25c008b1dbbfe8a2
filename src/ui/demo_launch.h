#pragma once
// "Play the Demo": the demo server from the client's own tree, started for
// this run on a free loopback port, and a throw-away account on it. Nothing
// of it is saved among the player's servers, accounts or keyring entries.
#include <filesystem>
#include <functional>
#include <optional>

#include <wx/string.h>

#include "ui/credentials.h"

namespace tarvoss::ui {

// Starts this run's demo server (or takes the one already running) and gives
// the credentials of the demo account on it, in a store of its own: a scratch
// folder removed when the store goes, secrets in memory. Nothing and a reason
// in `problem` when the server cannot be found or started. `server_program`
// is found beside the client when absent.
std::optional<Credentials> start_demo(wxString& problem,
                                      const std::optional<std::filesystem::path>& server_program = std::nullopt);
// Stops this run's demo server, if one runs (at exit).
void stop_demo();

using DemoStarter = std::function<std::optional<Credentials>(wxString& problem)>;

}  // namespace tarvoss::ui
