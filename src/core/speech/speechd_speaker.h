#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/speech/speaker.h"

namespace tarvoss::speech {

// Speaks through speech-dispatcher, sharing the voice with the player's
// screen reader (Orca talks to the same daemon). The rules:
//
// - Every line goes out with SSIP's `message` priority. Under `text` each new
//   line drops the one before it, and a screen reader's own announcements
//   cut whatever is left, so a burst of server lines would be lost. `message`
//   lines are never dropped or cut by other `message` or `text` lines: they
//   queue and are heard in order. Orca speaks at `message` too, and when it
//   interrupts itself it cancels only its own lines, never ours.
// - We hand the daemon one line at a time and send the next when it reports
//   the end of the current one (or, when a daemon reports no ends, after about
//   as long as a voice takes to say it). The daemon queues by arrival, so
//   whatever the screen reader says meanwhile (the echo of a key the player
//   just pressed, the newly focused row) is heard after our current line
//   instead of after all of our waiting lines.
// - An interrupting line (the answer to a review or mute key) drops our own
//   waiting lines, cancels our current one (SSIP cancels only this client's
//   speech, so the screen reader is never cut) and is said next.
// - Every call returns at once: the SSIP conversation runs on a worker
//   thread, so a slow or hung daemon can never freeze the window. When no
//   daemon answers from the start, the lines are dropped (the player has no
//   voice to hear them on), the debug log says so once, and a later line
//   tries to connect again, at most once per `retry_interval`, so a daemon
//   started late is heard from then on.
// - A daemon we spoke through that goes away (restarted, crashed) is seen at
//   once: the socket closing (looked at every 100 ms) or a command failing.
//   Its lines wait for it, and we reconnect as soon as it answers (tried every
//   250 ms; starting it, where allowed, every `retry_interval`): the line it
//   was saying, or the one that failed, is said again first, then the rest in
//   order. The availability listener hears once that speech is unavailable
//   and once that it is back.
// - Our lines take the voice the player chose for the screen reader: its
//   output module, language, voice, rate, pitch and volume, read from Orca's
//   settings before the first line and again whenever the file changed (one
//   stat before each line, on the worker). A new voice takes a new
//   connection, so whatever the file no longer sets falls back to the
//   daemon's defaults; so does everything when the file is missing or cannot
//   be used.
// SSIP's data block ends at a line holding a single dot, so a dot that starts
// a line of the text is doubled (the daemon strips it again).
std::string escape_ssip_data(const std::string& text);

class SpeechDispatcherSpeaker : public Speaker {
 public:
  struct Options {
    // An SSIP address such as "unix_socket:/path"; the library default when absent.
    std::optional<std::string> address;
    bool autospawn = true;
    std::chrono::milliseconds retry_interval{5000};
    // The screen reader's settings file whose default voice our lines take;
    // Orca's own (orca_settings_file()) when absent, none when empty.
    std::optional<std::filesystem::path> voice_settings = std::nullopt;
  };
  SpeechDispatcherSpeaker();
  explicit SpeechDispatcherSpeaker(Options options);
  ~SpeechDispatcherSpeaker() override;

  void speak(const std::string& text, bool interrupt = false) override;
  void set_availability_listener(std::function<void(bool available)> listener) override;

  // Blocks until everything queued so far was handed to the daemon (or
  // dropped because none answers, or waiting for a daemon that went away).
  // For tests and orderly shutdown.
  void flush();
  // Whether one of our lines is being said (we wait for its end). A daemon
  // that goes away meanwhile gives no end: the line is said again.
  bool saying() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarvoss::speech
