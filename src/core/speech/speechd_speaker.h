#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/speech/speaker.h"

namespace tarvoss::speech {

// Speaks through speech-dispatcher. Every call returns at once: the SSIP
// conversation runs on a worker thread, so a slow or hung daemon can never
// freeze the window. When no daemon can be reached the client runs on
// silently and says so once in the debug log.
class SpeechDispatcherSpeaker : public Speaker {
 public:
  struct Options {
    // An SSIP address such as "unix_socket:/path"; the library default when absent.
    std::optional<std::string> address;
    bool autospawn = true;
  };
  SpeechDispatcherSpeaker();
  explicit SpeechDispatcherSpeaker(Options options);
  ~SpeechDispatcherSpeaker() override;

  void speak(const std::string& text, bool interrupt = false) override;

  // Blocks until everything queued so far was handed to the daemon (or
  // dropped because none answers). For tests and orderly shutdown.
  void flush();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarvoss::speech
