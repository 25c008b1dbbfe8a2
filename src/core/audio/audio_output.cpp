#include "core/audio/audio_output.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio/audio_libraries.h"
#include "core/audio/pipewire_stream.h"
#include "core/common/logging.h"

namespace tarvoss::audio {
namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the device callback reads: the mixer to pull from and when it last ran.
struct RenderTarget {
  std::atomic<Mixer*> mixer{nullptr};
  std::atomic<int64_t> last_callback_ns{0};
  // The scheduling the callback's thread ran with on its first call: the
  // policy, or -1 before the first call.
  std::atomic<int> first_policy{-1};
};

// The thread that pulls sound must not wait behind busy programs, or the
// sink gets silence for a whole cycle: it asks for round-robin real-time
// scheduling just below the sound server's (which runs at 88 and up), where
// the user's limits allow it. Once per device, from its callback.
int make_this_thread_realtime() {
  int policy = SCHED_OTHER;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  if (policy == SCHED_FIFO || policy == SCHED_RR) return policy;
  rlimit limit{};
  int priority = 80;
  if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && geteuid() != 0)
    priority = std::min<int>(priority, static_cast<int>(limit.rlim_cur));
  if (priority <= 0) return policy;
  param.sched_priority = priority;
  if (pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return SCHED_RR;
  return policy;
}

struct Output {
  // Guards the fields below it; held only to read or publish them, never
  // while a device opens or closes.
  std::mutex mutex;
  bool initialised = false;
  std::shared_ptr<Mixer> mixer;
  bool playing = false;
  int buffer_frames = 0;
  std::string driver;
  bool quit = false;
  std::condition_variable wake;  // with `mutex`: tells the keeper to quit
  std::thread keeper;

  RenderTarget render;

  // Set by start_audio_output; a lock of its own, so that waiting for the
  // first opening never waits on `mutex`.
  std::mutex opening_mutex;
  std::shared_future<bool> opening;

  // Held while the listener runs, so replacing it waits for a call to end.
  std::mutex listener_mutex;
  AudioOutputListener listener;
};

Output& output() {
  static Output instance;
  return instance;
}

// Called by the device (SDL's callback or PipeWire's cycle) for each block.
void render_block(void* user, float* out, size_t frames) {
  auto* target = static_cast<RenderTarget*>(user);
  if (target->last_callback_ns.load(std::memory_order_relaxed) == 0)
    target->first_policy.store(make_this_thread_realtime());
  target->last_callback_ns.store(now_ns(), std::memory_order_relaxed);
  Mixer* mixer = target->mixer.load();
  if (mixer == nullptr) {
    std::fill(out, out + frames * 2, 0.0F);
    return;
  }
  mixer->render(out, frames);
}

void device_callback(void* user, Uint8* stream, int length) {
  render_block(user, reinterpret_cast<float*>(stream), static_cast<size_t>(length) / (2 * sizeof(float)));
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

void warn(const std::string& reason, const char* then) {
  logging::note("Warning: Could not initialize audio output: " + reason);
  logging::note(then);
}

constexpr const char* kSilentForGood = "Running in silent mode (no sound effects)";
constexpr const char* kSilentForNow = "Running without sound until an audio device is available";
constexpr const char* kNativePipeWire = "pipewire-native";

bool driver_exists(const SdlAudioApi& sdl, const std::string& name) {
  for (int i = 0; i < sdl.GetNumAudioDrivers(); ++i)
    if (const char* known = sdl.GetAudioDriver(i); known && name == known) return true;
  return false;
}

// PipeWire's own socket: its server is there to talk to directly.
bool pipewire_answers() {
  if (const char* remote = std::getenv("PIPEWIRE_REMOTE"); remote && *remote) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(runtime) / "pipewire-0", ignored);
}

struct Opened {
  // One of the two: PipeWire's own stream, or an SDL device.
  std::unique_ptr<PipeWireStream> native;
  SDL_AudioDeviceID device = 0;
  int buffer_frames = 0;
  std::string driver;
  std::string error;
};

// Opens the default output: our PipeWire stream, or SDL's device (paused)
// on its driver. Called with no lock held.
Opened open_device(const SdlAudioApi& sdl, const AudioOutputOptions& options, RenderTarget& target) {
  Opened opened;
  const char* chosen = std::getenv("SDL_AUDIODRIVER");
  const bool native_only = options.driver == kNativePipeWire;
  if (native_only || (!options.driver && (chosen == nullptr || *chosen == '\0') && pipewire_answers())) {
    // SDL would pick PulseAudio through PipeWire's compatibility server,
    // whose buffering adds some 20 ms, and SDL's own PipeWire driver mixes
    // off the server's real-time cycle, so a busy machine makes it miss
    // cycles. Our own stream mixes in the cycle. SDL's choice is the fallback.
    opened.native = PipeWireStream::open(options.sample_rate, options.buffer_frames, render_block, &target,
                                         &opened.error);
    if (opened.native) {
      opened.buffer_frames = options.buffer_frames;
      opened.driver = kNativePipeWire;
      return opened;
    }
    if (native_only) return opened;
  }
  const auto failed = [&] {
    if (opened.error.empty()) opened.error = sdl.GetError();
    if (opened.error.empty()) opened.error = "no audio driver available";
    return std::move(opened);
  };
  if (sdl.AudioInit(options.driver ? options.driver->c_str() : nullptr) != 0) return failed();
  SDL_AudioSpec wanted{};
  wanted.freq = options.sample_rate;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 2;
  wanted.samples = static_cast<Uint16>(options.buffer_frames);
  wanted.callback = device_callback;
  wanted.userdata = &target;
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to the device's rate, so the mixer,
  // which outlives every device, keeps one rate.
  const SDL_AudioDeviceID device = sdl.OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device == 0) {
    Opened result = failed();
    sdl.AudioQuit();
    return result;
  }
  const char* current = sdl.GetCurrentAudioDriver();
  opened.device = device;
  opened.buffer_frames = obtained.samples;
  opened.driver = current ? current : "";
  opened.error.clear();
  return opened;
}

void tell_listener(Output& out, bool playing) {
  std::lock_guard lock(out.listener_mutex);
  if (out.listener) out.listener(playing);
}

// The keeper thread: opens the device, watches it, and reopens it when lost.
// While there is no device it renders the mixer on the clock into nothing.
class Keeper {
 public:
  Keeper(Output& out, const SdlAudioApi& sdl, AudioOutputOptions options, std::shared_ptr<Mixer> mixer)
      : out_(out), sdl_(sdl), options_(std::move(options)), mixer_(std::move(mixer)) {}

  void run(std::promise<std::string> first) {
    Opened opened = open_device(sdl_, options_, out_.render);
    const bool ok = opened.device != 0 || opened.native;
    const std::string error = opened.error;
    if (ok) start_playing(std::move(opened));
    // The first opening is no news; a failed one is, once it mends.
    told_playing_ = ok;
    first.set_value(ok ? std::string() : (error.empty() ? "no audio device" : error));
    auto next_try = Clock::now() + std::chrono::milliseconds(options_.retry_milliseconds);
    while (!quitting(open() ? std::chrono::milliseconds(100) : std::chrono::milliseconds(10))) {
      if (open()) {
        if (device_lost()) {
          stop_playing();
          if (std::exchange(told_playing_, false)) tell_listener(out_, false);
          next_try = Clock::now();  // a sink that changed is there at once
        } else if (!told_playing_ && out_.render.last_callback_ns.load() != 0) {
          // Back only once the device really pulls sound: a stream that
          // opens but never runs is not worth a line.
          told_playing_ = true;
          tell_listener(out_, true);
        }
        if (const int policy = out_.render.first_policy.exchange(-1); policy >= 0) {
          logging::debug(std::string("Audio device thread: ") +
                         (policy == SCHED_OTHER ? "normal scheduling (no real-time allowed)" : "real-time scheduling"));
        }
        continue;
      }
      run_on_clock();
      if (Clock::now() < next_try) continue;
      next_try = Clock::now() + std::chrono::milliseconds(options_.retry_milliseconds);
      opened = open_device(sdl_, options_, out_.render);
      if (opened.device || opened.native) start_playing(std::move(opened));
    }
    if (open()) stop_playing();
    // SDL keeps its error text in storage of this thread, which it frees
    // only for threads it started itself.
    sdl_.TLSCleanup();
  }

  // Waits up to `period`; true when told to quit.
  bool quitting(std::chrono::milliseconds period) {
    std::unique_lock lock(out_.mutex);
    return out_.wake.wait_for(lock, period, [&] { return out_.quit; });
  }

  bool open() const { return device_ != 0 || native_; }

  void start_playing(Opened opened) {
    device_ = opened.device;
    native_ = std::move(opened.native);
    opened_at_ns_ = now_ns();
    out_.render.last_callback_ns.store(0);  // none yet
    out_.render.mixer.store(mixer_.get());
    {
      std::lock_guard lock(out_.mutex);
      out_.playing = true;
      out_.buffer_frames = opened.buffer_frames;
      out_.driver = opened.driver;
    }
    if (device_) sdl_.PauseAudioDevice(device_, 0);
  }

  void stop_playing() {
    {
      std::lock_guard lock(out_.mutex);
      out_.playing = false;
      out_.buffer_frames = 0;
      out_.driver.clear();
    }
    // The callback has returned for good once either is closed.
    if (native_) {
      native_.reset();
    } else {
      sdl_.CloseAudioDevice(device_);
      device_ = 0;
      sdl_.AudioQuit();
    }
    out_.render.mixer.store(nullptr);
    clock_start_ = Clock::now();
    clock_frames_ = 0;
  }

  // SDL stops a device whose server went away; a stream that stalls without
  // SDL noticing is as good as lost.
  bool device_lost() const {
    if (native_ && native_->failed()) {
      logging::debug("PipeWire stream ended");
      return true;
    }
    if (device_ && sdl_.GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
      logging::debug("Audio device stopped: " + std::string(sdl_.GetError()));
      return true;
    }
    const int64_t last = out_.render.last_callback_ns.load(std::memory_order_relaxed);
    const int64_t quiet = now_ns() - (last != 0 ? last : opened_at_ns_);
    if (quiet > int64_t{options_.stall_milliseconds} * 1000000) {
      logging::debug("Audio device stalled");
      return true;
    }
    return false;
  }

  // Renders what the device would have pulled since the last call, so
  // playing streams advance (and end) in time, unheard.
  void run_on_clock() {
    const double elapsed = std::chrono::duration<double>(Clock::now() - clock_start_).count();
    const auto rate = static_cast<uint64_t>(mixer_->output_rate());
    auto due = static_cast<uint64_t>(elapsed * static_cast<double>(rate));
    if (due > clock_frames_ + rate) clock_frames_ = due - rate;  // after a suspend: at most a second
    constexpr size_t kBlock = 1024;
    scratch_.resize(kBlock * 2);
    while (clock_frames_ < due) {
      const size_t frames = std::min<uint64_t>(kBlock, due - clock_frames_);
      mixer_->render(scratch_.data(), frames);
      clock_frames_ += frames;
    }
  }

  Output& out_;
  const SdlAudioApi& sdl_;
  const AudioOutputOptions options_;
  const std::shared_ptr<Mixer> mixer_;
  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<PipeWireStream> native_;
  int64_t opened_at_ns_ = 0;
  bool told_playing_ = true;  // what the listener was last told
  Clock::time_point clock_start_ = Clock::now();
  uint64_t clock_frames_ = 0;
  std::vector<float> scratch_;
};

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
  {
    std::lock_guard lock(out.mutex);
    if (out.initialised) return out.playing;
    out.initialised = true;
  }
  // Only a missing library or a driver SDL does not have is silence for
  // good; anything else may come right when the sound server answers.
  if (sdl && options.driver && options.driver != kNativePipeWire && !driver_exists(*sdl, *options.driver))
    why = "Audio target '" + *options.driver + "' not available";
  if (!sdl || !why.empty()) {
    warn(why, kSilentForGood);
    return false;
  }
  auto mixer = Mixer::create(options.sample_rate);
  std::promise<std::string> first;
  auto first_result = first.get_future();
  {
    std::lock_guard lock(out.mutex);
    out.mixer = mixer;
    out.quit = false;
    out.keeper = std::thread([&out, sdl, options, mixer, first = std::move(first)]() mutable {
      Keeper(out, *sdl, options, mixer).run(std::move(first));
    });
  }
  const std::string error = first_result.get();
  if (!error.empty()) warn(error, kSilentForNow);
  return error.empty();
}

void start_audio_output(const AudioOutputOptions& options) {
  Output& out = output();
  std::lock_guard lock(out.opening_mutex);
  if (out.opening.valid()) return;
  out.opening = std::async(std::launch::async, [options] {
                  const bool opened = init_audio_output(options);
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
  return out.buffer_frames;
}

bool audio_output_playing() {
  Output& out = output();
  wait_for_opening(out);
  std::lock_guard lock(out.mutex);
  return out.playing;
}

std::string audio_output_driver() {
  Output& out = output();
  wait_for_opening(out);
  std::lock_guard lock(out.mutex);
  return out.driver;
}

void set_audio_output_listener(AudioOutputListener listener) {
  Output& out = output();
  std::lock_guard lock(out.listener_mutex);
  out.listener = std::move(listener);
}

void shutdown_audio_output() {
  Output& out = output();
  wait_for_opening(out);
  {
    std::lock_guard lock(out.opening_mutex);
    out.opening = {};
  }
  std::thread keeper;
  {
    std::lock_guard lock(out.mutex);
    if (!out.initialised) return;
    out.quit = true;
    keeper = std::move(out.keeper);
  }
  out.wake.notify_all();
  if (keeper.joinable()) keeper.join();  // it closes the device
  std::lock_guard lock(out.mutex);
  out.mixer.reset();
  out.playing = false;
  out.buffer_frames = 0;
  out.driver.clear();
  out.initialised = false;
}

}  // namespace tarvoss::audio
