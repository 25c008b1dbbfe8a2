#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/audio/mixer.h"

// The one audio output of the program: the default output device, float
// stereo, a buffer of a few milliseconds, fed by one Mixer.
//
// The mixer lives for the whole run; the device under it may come and go.
// The sound server can restart (an update, a crash, a headset switching
// profiles) or be missing when the program starts: a keeper thread then
// reopens the default output as soon as it answers again, trying about once a
// second, and meanwhile runs the mixer on the clock, so music, ambience and
// playlists go on in time and are heard again from where they are once the
// device is back.
namespace tarvoss::audio {

struct AudioOutputOptions {
  // SDL audio driver to use, or "pipewire-native" for our own PipeWire
  // stream (pipewire_stream.h). Absent means our stream when a PipeWire
  // server answers and SDL_AUDIODRIVER is not set (the lowest latency), else
  // SDL's own choice (SDL_AUDIODRIVER, PulseAudio, ALSA...).
  std::optional<std::string> driver;
  int sample_rate = 48000;
  // Frames per device block; 256 asks PipeWire for a graph cycle of about
  // 5 ms at 48 kHz.
  int buffer_frames = 256;
  // How often the keeper tries to open a device while there is none.
  int retry_milliseconds = 1000;
  // A device whose callback has not run for this long has stopped playing,
  // whatever SDL reports, and is reopened.
  int stall_milliseconds = 1000;
  // How long an opening may take before the player hears that game audio is
  // lost (a hung server keeps its socket and answers nothing). PipeWire's
  // stream gives up then; an SDL opening stuck in its library is waited for
  // on a thread of its own, and its device is taken should it still come.
  int opening_milliseconds = 2000;
};

// Opens the output once, before any window, and waits for the first attempt
// (at most about `opening_milliseconds`). The keeper thread opens the device;
// when it cannot, the two warning lines go to standard output and the keeper
// goes on trying in the background. Only when SDL is missing or the named
// driver does not exist does the program run silently for good:
// audio_output_mixer() stays empty. Later calls return whether a device is
// open. Returns whether a device is open.
bool init_audio_output(const AudioOutputOptions& options = {});

// Starts the output on a thread of its own and returns at once. The mixer is
// there as soon as the libraries are loaded (a few files read, nothing asked
// of the sound server); the device opens on the keeper, and no function here
// ever waits for it. Sounds played before it opens are mixed all the same.
// Does nothing once the output is open or opening.
void start_audio_output(const AudioOutputOptions& options = {});

// The mixer of the output; empty in silent mode (or before the output is
// started). While the device is lost the mixer still runs, unheard.
std::shared_ptr<Mixer> audio_output_mixer();

// Closes the device and stops the keeper (at exit, or between tests). Waits a
// few seconds at most: a keeper held by a hung sound server is left behind. A
// later init opens it again.
void shutdown_audio_output();

// Frames per device buffer actually obtained (0 while no device is open).
int audio_output_buffer_frames();
// Whether a device is open and pulling sound now: false while it opens, and
// for a stream that opened but is linked to no sink.
bool audio_output_playing();
// What the open device plays through ("pipewire-native", or SDL's driver:
// "pulseaudio", "alsa"...); empty while none is open.
std::string audio_output_driver();

// Told, on the keeper thread, when game audio is lost (false) and when it is
// back (true); once per change. A first opening that fails (or takes longer
// than `opening_milliseconds`) is a loss; one that plays is no news. Setting a
// new listener (or none) waits for a call in progress to return, so the old
// one is never called afterwards. Returns whether game audio is lost now, as
// the listener would last have been told: a window made meanwhile says so
// itself, and hears of the next change.
using AudioOutputListener = std::function<void(bool playing)>;
bool set_audio_output_listener(AudioOutputListener listener);

}  // namespace tarvoss::audio
