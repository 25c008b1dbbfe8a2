#pragma once
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvoss::speech {

// The voice the player's screen reader (Orca) speaks in, as speech-dispatcher
// settings of one connection. Rate, pitch and volume are on
// speech-dispatcher's -100..100 scale; an absent module, language or voice
// leaves the daemon's own choice.
struct ScreenReaderVoice {
  std::optional<std::string> output_module = std::nullopt;
  std::optional<std::string> language = std::nullopt;  // "en" or "en-us"
  std::optional<std::string> synthesis_voice = std::nullopt;
  int rate = 0;
  int pitch = 0;
  int volume = 100;
  bool operator==(const ScreenReaderVoice&) const = default;
};

// The voice Orca speaks its own lines in, from the text of its settings file
// (user-settings.conf, JSON). The voices come from the starting profile, or
// from the general settings when the profile has none; the default voice's
// rate, average pitch and gain are mapped the way Orca maps them (rate r to
// 2r-98, pitch p to 20p-90, gain g to 15g-35, after clamping r to 0..99 and
// p and g to 0..9), and what the file leaves out takes Orca's defaults
// (rate 50, pitch 5, gain 10). Without a voice: `problem` says why the file
// cannot be used (no JSON, or a value of the wrong kind).
struct ScreenReaderVoiceReading {
  std::optional<ScreenReaderVoice> voice;
  std::string problem;
};
ScreenReaderVoiceReading screen_reader_voice_from_orca_settings(std::string_view text);

// Where Orca keeps its settings: $XDG_DATA_HOME/orca/user-settings.conf
// (~/.local/share when unset). Empty when neither variable is set.
std::filesystem::path orca_settings_file();

// Orca's settings file, read again whenever it changed: the player may change
// the rate in Orca's preferences during a game. Checking costs one stat, so
// the speech worker calls `refresh` before each line. Not thread-safe; one
// thread owns it. A missing, unreadable or unusable file means the daemon's
// defaults, and says so once in the diagnostic output each time the file
// turns so.
class ScreenReaderVoiceFile {
 public:
  explicit ScreenReaderVoiceFile(std::filesystem::path file);

  // Reads the file again when it changed since the last call (always on the
  // first). Returns true when the voice to use changed.
  bool refresh();
  const std::optional<ScreenReaderVoice>& voice() const { return voice_; }

 private:
  struct Stamp {
    int error = 0;  // errno of a failed stat; ENOENT when there is no file
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& o) const;
  };
  Stamp stamp_now() const;

  std::filesystem::path file_;
  std::optional<Stamp> seen_;
  std::optional<ScreenReaderVoice> voice_;
};

}  // namespace tarvoss::speech
