#include "core/audio/audio_output.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "core/audio/audio_libraries.h"
#include "core/common/logging.h"

namespace tarvoss::audio {
namespace {

struct Output {
  std::mutex mutex;
  bool initialised = false;
  SDL_AudioDeviceID device = 0;
  int buffer_frames = 0;
  std::shared_ptr<Mixer> mixer;
  std::atomic<Mixer*> render_target{nullptr};
  // Set by start_audio_output, whose thread holds `mutex` while it opens the
  // device; a lock of its own, so that waiting for it never waits on `mutex`.
  std::mutex opening_mutex;
  std::shared_future<bool> opening;
};

Output& output() {
  static Output instance;
  return instance;
}

void device_callback(void* user, Uint8* stream, int length) {
  Mixer* mixer = static_cast<std::atomic<Mixer*>*>(user)->load();
  if (mixer == nullptr) {
    std::fill(stream, stream + length, Uint8{0});
    return;
  }
  mixer->render(reinterpret_cast<float*>(stream), static_cast<size_t>(length) / (2 * sizeof(float)));
}

// Waits, holding no lock, for an opening started by start_audio_output.
void wait_for_opening(Output& out) {
  std::shared_future<bool> opening;
  {
    std::lock_guard lock(out.opening_mutex);
    opening = out.opening;
  }
  if (opening.valid()) opening.wait();
}

void enter_silent_mode(const std::string& reason) {
  logging::note("Warning: Could not initialize audio output: " + reason);
  logging::note("Running in silent mode (no sound effects)");
}

}  // namespace

bool init_audio_output(const AudioOutputOptions& options) {
  // Loading the libraries reads files: done before the lock (once per run;
  // later calls only look the entry points up). Decoding is needed as soon as
  // the first sound plays, so libsndfile is loaded here too, off the thread
  // that will play it.
  std::string why;
  const SdlAudioApi* sdl = sdl_audio_api(&why);
  sndfile_api();
  Output& out = output();
  std::lock_guard lock(out.mutex);
  if (out.initialised) return static_cast<bool>(out.mixer);
  out.initialised = true;

  if (!sdl) {
    enter_silent_mode(why);
    return false;
  }
  if (sdl->AudioInit(options.driver ? options.driver->c_str() : nullptr) != 0) {
    enter_silent_mode(sdl->GetError());
    return false;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = options.sample_rate;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 2;
  wanted.samples = static_cast<Uint16>(options.buffer_frames);
  wanted.callback = device_callback;
  wanted.userdata = &out.render_target;
  SDL_AudioSpec obtained{};
  // The device opens paused; the mixer is made for the rate it gives.
  const SDL_AudioDeviceID device = sdl->OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
    enter_silent_mode(sdl->GetError());
    sdl->AudioQuit();
    return false;
  }
  auto mixer = Mixer::create(obtained.freq);
  out.render_target.store(mixer.get());
  out.device = device;
  out.buffer_frames = obtained.samples;
  out.mixer = std::move(mixer);
  sdl->PauseAudioDevice(device, 0);
  return true;
}

void start_audio_output(const AudioOutputOptions& options) {
  Output& out = output();
  std::lock_guard lock(out.opening_mutex);
  if (out.opening.valid()) return;
  out.opening = std::async(std::launch::async, [options] {
                  const bool opened = init_audio_output(options);
                  // SDL keeps its error text in storage of this thread, which
                  // it frees only for threads it started itself.
                  if (const SdlAudioApi* sdl = sdl_audio_api()) sdl->TLSCleanup();
                  return opened;
                }).share();
}

std::shared_ptr<Mixer> audio_output_mixer() {
  Output& out = output();
  wait_for_opening(out);
  std::lock_guard lock(out.mutex);
  return out.mixer;
}

int audio_output_buffer_frames() {
  Output& out = output();
  wait_for_opening(out);
  std::lock_guard lock(out.mutex);
  return out.mixer ? out.buffer_frames : 0;
}

void shutdown_audio_output() {
  Output& out = output();
  wait_for_opening(out);
  {
    std::lock_guard lock(out.opening_mutex);
    out.opening = {};
  }
  std::lock_guard lock(out.mutex);
  if (!out.initialised) return;
  if (out.device != 0) {
    const SdlAudioApi* sdl = sdl_audio_api();  // loaded: the device is open
    sdl->CloseAudioDevice(out.device);  // the callback has returned for good
    out.device = 0;
    out.render_target.store(nullptr);
    sdl->AudioQuit();
  }
  out.mixer.reset();
  out.buffer_frames = 0;
  out.initialised = false;
}

}  // namespace tarvoss::audio
