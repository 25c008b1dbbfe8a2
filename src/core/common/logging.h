#pragma once
#include <functional>
#include <string>
#include <string_view>

// Three output channels:
//  - error(): failures with their context, to the diagnostic output (stderr);
//  - debug(): expected, harmless failures ("Failed to stop music: ..."), off
//    unless a sink is installed or debug output is switched on;
//  - note(): the configuration store's notes and the audio start-up warning,
//    to standard output.
namespace tarvoss::logging {

using Sink = std::function<void(std::string_view)>;

void error(std::string_view message);
void debug(std::string_view message);
void note(std::string_view message);

// Tests and the wx layer redirect channels; an empty sink restores the default.
void set_error_sink(Sink sink);
void set_debug_sink(Sink sink);
void set_note_sink(Sink sink);
void set_debug_to_stderr(bool on);

}  // namespace tarvoss::logging
