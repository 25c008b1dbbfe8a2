#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/audio/mixer.h"

// The one audio output of the program: SDL's default device, float stereo,
// a buffer of about 10 ms, fed by one Mixer.
namespace tarvoss::audio {

struct AudioOutputOptions {
  // SDL audio driver to use; absent means SDL's choice (SDL_AUDIODRIVER).
  std::optional<std::string> driver;
  int sample_rate = 48000;
  int buffer_frames = 512;
};

// Opens the output once, before any window. When the device cannot be opened
// it prints the two warning lines on standard output and the program runs
// silently: audio_output_mixer() stays empty. Later calls return the first
// result. Returns whether sound is available.
bool init_audio_output(const AudioOutputOptions& options = {});

// Opens the output on a thread of its own and returns at once: connecting to
// the sound server can take a while, and the program has a dialog to show
// meanwhile. Every function below waits for that opening to finish first, so
// no sound is lost to it. Does nothing once the output is open or opening.
void start_audio_output(const AudioOutputOptions& options = {});

// The mixer of the open output; empty in silent mode (or before the output
// is opened).
std::shared_ptr<Mixer> audio_output_mixer();

// Closes the device (at exit, or between tests). A later init opens it again.
void shutdown_audio_output();

// Frames per device buffer actually obtained (0 when silent).
int audio_output_buffer_frames();

}  // namespace tarvoss::audio
