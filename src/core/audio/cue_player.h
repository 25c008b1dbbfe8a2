#pragma once
#include <filesystem>
#include <memory>

#include "core/audio/mixer.h"
#include "core/audio/sound_cacher.h"

namespace tarvoss::audio {

// Plays the short feedback cues of dialogs (button presses, ticks, list
// moves) through the mixer at their recorded volume, apart from the music
// and ambience volumes.
class CuePlayer {
 public:
  explicit CuePlayer(std::shared_ptr<Mixer> mixer);
  // Plays the file, waiting for its end when `blocking`. False in silent
  // mode; throws AudioError when the file cannot be loaded or played.
  bool play(const std::filesystem::path& file, bool blocking);

 private:
  SoundCacher cacher_;
};

// The cue player on the open audio output (silent when it is not open);
// made again when the output is reopened.
std::shared_ptr<CuePlayer> output_cue_player();

}  // namespace tarvoss::audio
