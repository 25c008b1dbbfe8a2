#pragma once
#include <string>

namespace tarvoss::audio {

// What controls need from the sound manager: the menu list plays its click
// and enter sounds and each row's own sound through this, so widgets can be
// tested with a recording player.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Plays a sound name from the sounds folder; false when nothing plays
  // (missing file, silent mode). Volume 0..1, pan -1..1, pitch 1 = unchanged.
  virtual bool play_sound(const std::string& sound_name, double volume = 1.0, double pan = 0.0,
                          double pitch = 1.0) = 0;
  virtual void play_menuclick() = 0;
  virtual void play_menuenter() = 0;
};

}  // namespace tarvoss::audio
