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
#include <dlfcn.h>
#include <optional>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/audio/audio_libraries.h"
#include "core/audio/pipewire_stream.h"
#include "core/common/lingering_threads.h"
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
  bool open = false;     // a device is open
  bool playing = false;  // ... and its callback has run since it opened
  int buffer_frames = 0;
  std::string driver;
  bool quit = false;
  std::condition_variable wake;  // with `mutex`: tells the keeper to quit
  std::thread keeper;
  std::future<void> keeper_ended;  // ready once the keeper is about to return

  RenderTarget render;

  // Set by start_audio_output; a lock of its own, so that waiting for the
  // libraries never waits on `mutex`.
  std::mutex opening_mutex;
  std::shared_future<bool> opening;

  // Held while the listener runs, so replacing it waits for a call to end;
  // `lost` changes only under it, so a new listener and the state it is
  // given agree.
  std::mutex listener_mutex;
  AudioOutputListener listener;
  bool lost = false;  // the player was told (or would be) that game audio is lost
};

// Never destroyed: a keeper or an opening stuck in a hung sound server at
// exit is left behind, and must still find its output.
Output& output() {
  static Output* instance = new Output;
  return *instance;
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

// Waits, holding no lock, for the libraries loaded by start_audio_output:
// reading a few files, never a word with the sound server.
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

// ALSA writes every failure of its own to standard error. Without a sound
// server or a card each retry through SDL tried ALSA and printed a handful of
// lines, several a second for as long as the program ran; the keeper says in
// one line of its own that audio is lost. SDL opens the same libasound.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void quiet_alsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);  // never closed: SDL may use it
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler")))
    set(&ignore_alsa_error);
}

struct Opened {
  // One of the two: PipeWire's own stream, or an SDL device.
  std::unique_ptr<PipeWireStream> native;
  SDL_AudioDeviceID device = 0;
  int buffer_frames = 0;
  std::string driver;
  std::string error;
  bool ok() const { return native || device != 0; }
};

// Opens the default output: our PipeWire stream, or SDL's device (paused)
// on its driver. Called with no lock held, on the keeper's opening thread: it
// may block as long as a hung sound server keeps it.
Opened open_device(const SdlAudioApi& sdl, const AudioOutputOptions& options, RenderTarget& target) {
  Opened opened;
  const char* chosen = std::getenv("SDL_AUDIODRIVER");
  const bool native_only = options.driver == kNativePipeWire;
  if (native_only || (!options.driver && (chosen == nullptr || *chosen == '\0') && pipewire_answers())) {
    // SDL would pick PulseAudio through PipeWire's compatibility server,
    // whose buffering adds some 20 ms, and SDL's own PipeWire driver mixes
    // off the server's real-time cycle, so a busy machine makes it miss
    // cycles. Our own stream mixes in the cycle.
    opened.native = PipeWireStream::open(options.sample_rate, options.buffer_frames, render_block, &target,
                                         &opened.error, std::chrono::milliseconds(options.opening_milliseconds));
    if (opened.native) {
      opened.buffer_frames = options.buffer_frames;
      opened.driver = kNativePipeWire;
      return opened;
    }
    // A server that has its socket but did not take our stream is hung or
    // busy; SDL would only reach it again through libpulse, which waits for
    // it with no time limit. SDL is tried only without libpipewire.
    if (native_only || PipeWireStream::library_loads()) return opened;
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

// The callback has returned for good once either is closed.
void close_device(const SdlAudioApi& sdl, Opened& opened) {
  if (opened.native) {
    opened.native.reset();
  } else if (opened.device) {
    sdl.CloseAudioDevice(opened.device);
    opened.device = 0;
    sdl.AudioQuit();
  }
}

// Whether game audio is lost; the listener hears of each change.
void set_lost(Output& out, bool lost) {
  std::lock_guard lock(out.listener_mutex);
  if (out.lost == lost) return;
  out.lost = lost;
  if (out.listener) out.listener(!lost);
}

// One opening of the device on a thread of its own, so that the keeper goes
// on (the mixer on the clock, the player told) while a hung server holds it.
// Left behind at exit when it does not end in time: it then closes what it
// opened itself.
struct Attempt {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
  bool thread_ended = false;  // the opener has nothing left to do but return
  Opened result;
};

// The keeper thread: opens the device, watches it, and reopens it when lost.
// While there is no device it renders the mixer on the clock into nothing.
class Keeper {
 public:
  Keeper(Output& out, const SdlAudioApi& sdl, AudioOutputOptions options, std::shared_ptr<Mixer> mixer)
      : out_(out), sdl_(sdl), options_(std::move(options)), mixer_(std::move(mixer)) {}

  void run(std::promise<bool> first) {
    first_ = std::move(first);
    auto next_try = Clock::now();
    auto period = std::chrono::milliseconds(0);
    while (!quitting(period)) {
      if (open()) {
        period = std::chrono::milliseconds(100);
        watch_device(next_try);
        continue;
      }
      period = std::chrono::milliseconds(10);
      run_on_clock();
      if (attempt_) {
        if (!take_attempt() && !attempt_overdue_ &&
            Clock::now() - attempt_started_ > std::chrono::milliseconds(options_.opening_milliseconds)) {
          // Still waiting for the server: the player hears of it now, and
          // the device is taken should the opening still succeed.
          attempt_overdue_ = true;
          failed("the sound server does not answer");
        }
        continue;
      }
      if (Clock::now() < next_try) continue;
      next_try = Clock::now() + std::chrono::milliseconds(options_.retry_milliseconds);
      start_attempt();
    }
    if (open()) stop_playing();
    leave_attempt();
    if (!first_told_) first_.set_value(false);
    // SDL keeps its error text in storage of this thread, which it frees
    // only for threads it started itself.
    sdl_.TLSCleanup();
  }

 private:
  // Waits up to `period`; true when told to quit.
  bool quitting(std::chrono::milliseconds period) {
    std::unique_lock lock(out_.mutex);
    return out_.wake.wait_for(lock, period, [&] { return out_.quit; });
  }

  bool open() const { return device_.ok(); }

  void watch_device(Clock::time_point& next_try) {
    if (device_lost()) {
      stop_playing();
      set_lost(out_, true);
      next_try = Clock::now();  // a sink that changed is there at once
      return;
    }
    if (!pulled_ && out_.render.last_callback_ns.load() != 0) {
      // Playing only once the device really pulls sound: a stream that
      // opens but never runs (no sink to link to) plays nothing.
      pulled_ = true;
      {
        std::lock_guard lock(out_.mutex);
        out_.playing = true;
      }
      set_lost(out_, false);
    }
    if (const int policy = out_.render.first_policy.exchange(-1); policy >= 0) {
      logging::debug(std::string("Audio device thread: ") +
                     (policy == SCHED_OTHER ? "normal scheduling (no real-time allowed)" : "real-time scheduling"));
    }
  }

  void start_attempt() {
    attempt_ = std::make_shared<Attempt>();
    attempt_started_ = Clock::now();
    attempt_overdue_ = false;
    opener_ = std::thread([attempt = attempt_, &sdl = sdl_, options = options_, &render = out_.render] {
      Opened opened = open_device(sdl, options, render);
      bool abandoned = false;
      {
        std::lock_guard lock(attempt->mutex);
        abandoned = attempt->abandoned;
        if (!abandoned) {
          attempt->result = std::move(opened);
          attempt->done = true;
        }
      }
      attempt->ended.notify_all();
      if (abandoned) close_device(sdl, opened);
      sdl.TLSCleanup();
      {
        std::lock_guard lock(attempt->mutex);
        attempt->thread_ended = true;
      }
      attempt->ended.notify_all();
    });
  }

  // Takes the result of an attempt that ended; false while it runs.
  bool take_attempt() {
    Opened opened;
    {
      std::lock_guard lock(attempt_->mutex);
      if (!attempt_->done) return false;
      opened = std::move(attempt_->result);
    }
    opener_.join();
    attempt_.reset();
    if (opened.ok()) {
      start_playing(std::move(opened));
    } else if (!attempt_overdue_) {
      failed(opened.error.empty() ? "no audio device" : opened.error);
    }
    return true;
  }

  // At exit: an attempt that ends within a second is closed, one stuck in the
  // server is left to close its device itself.
  void leave_attempt() {
    if (!attempt_) return;
    bool done = false;
    {
      std::unique_lock lock(attempt_->mutex);
      done = attempt_->ended.wait_for(lock, std::chrono::seconds(1), [&] { return attempt_->done; });
      attempt_->abandoned = !done;
    }
    if (done) {
      opener_.join();
      close_device(sdl_, attempt_->result);
    } else {
      logging::debug("Audio device still opening at exit; leaving it behind");
      threads::leave_behind(std::move(opener_), [attempt = attempt_](threads::Clock::time_point by) {
        std::unique_lock lock(attempt->mutex);
        return attempt->ended.wait_until(lock, by, [&] { return attempt->thread_ended; });
      });
    }
    attempt_.reset();
  }

  // An opening failed (or is overdue): the start-up warning the first time,
  // and the player hears that game audio is lost.
  void failed(const std::string& why) {
    if (!first_told_) {
      first_told_ = true;
      warn(why, kSilentForNow);
      first_.set_value(false);
    }
    set_lost(out_, true);
  }

  void start_playing(Opened opened) {
    device_ = std::move(opened);
    opened_at_ns_ = now_ns();
    pulled_ = false;
    out_.render.last_callback_ns.store(0);  // none yet
    out_.render.mixer.store(mixer_.get());
    {
      std::lock_guard lock(out_.mutex);
      out_.open = true;
      out_.buffer_frames = device_.buffer_frames;
      out_.driver = device_.driver;
    }
    if (device_.device) sdl_.PauseAudioDevice(device_.device, 0);
    if (!first_told_) {
      first_told_ = true;
      first_.set_value(true);
    }
  }

  void stop_playing() {
    {
      std::lock_guard lock(out_.mutex);
      out_.open = false;
      out_.playing = false;
      out_.buffer_frames = 0;
      out_.driver.clear();
    }
    close_device(sdl_, device_);
    out_.render.mixer.store(nullptr);
    clock_start_ = Clock::now();
    clock_frames_ = 0;
  }

  // SDL stops a device whose server went away; a stream that stalls without
  // SDL noticing is as good as lost.
  bool device_lost() const {
    if (device_.native && device_.native->failed()) {
      logging::debug("PipeWire stream ended");
      return true;
    }
    if (device_.device && sdl_.GetAudioDeviceStatus(device_.device) == SDL_AUDIO_STOPPED) {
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
  std::promise<bool> first_;
  bool first_told_ = false;
  Opened device_;
  int64_t opened_at_ns_ = 0;
  bool pulled_ = false;  // the open device's callback has run
  std::shared_ptr<Attempt> attempt_;
  std::thread opener_;
  Clock::time_point attempt_started_;
  bool attempt_overdue_ = false;
  Clock::time_point clock_start_ = Clock::now();
  uint64_t clock_frames_ = 0;
  std::vector<float> scratch_;
};

// Loads the libraries, makes the mixer and starts the keeper; the device is
// the keeper's to open. Returns the first opening's outcome to wait for, or
// nothing when the program is silent for good (or was prepared already).
std::optional<std::shared_future<bool>> prepare(const AudioOutputOptions& options) {
  // Loading the libraries reads files: done before the lock (once per run;
  // later calls only look the entry points up). Decoding is needed as soon as
  // the first sound plays, so libsndfile is loaded here too, off the thread
  // that will play it.
  std::string why;
  const SdlAudioApi* sdl = sdl_audio_api(&why);
  sndfile_api();
  static std::once_flag alsa_once;
  std::call_once(alsa_once, quiet_alsa);
  Output& out = output();
  {
    std::lock_guard lock(out.mutex);
    if (out.initialised) return std::nullopt;
    out.initialised = true;
  }
  // Only a missing library or a driver SDL does not have is silence for
  // good; anything else may come right when the sound server answers.
  if (sdl && options.driver && options.driver != kNativePipeWire && !driver_exists(*sdl, *options.driver))
    why = "Audio target '" + *options.driver + "' not available";
  if (!sdl || !why.empty()) {
    warn(why, kSilentForGood);
    return std::nullopt;
  }
  auto mixer = Mixer::create(options.sample_rate);
  std::promise<bool> first;
  std::shared_future<bool> first_result = first.get_future().share();
  std::promise<void> ended;
  {
    std::lock_guard listener_lock(out.listener_mutex);
    out.lost = false;
  }
  std::lock_guard lock(out.mutex);
  out.mixer = mixer;
  out.quit = false;
  out.keeper_ended = ended.get_future();
  out.keeper = std::thread([&out, sdl, options, mixer, first = std::move(first), ended = std::move(ended)]() mutable {
    Keeper(out, *sdl, options, mixer).run(std::move(first));
    ended.set_value();
  });
  return first_result;
}

}  // namespace

bool init_audio_output(const AudioOutputOptions& options) {
  if (auto first = prepare(options)) return first->get();
  Output& out = output();
  std::lock_guard lock(out.mutex);
  return out.open;
}

void start_audio_output(const AudioOutputOptions& options) {
  Output& out = output();
  std::lock_guard lock(out.opening_mutex);
  if (out.opening.valid()) return;
  out.opening = std::async(std::launch::async, [options] {
                  prepare(options);
                  if (const SdlAudioApi* sdl = sdl_audio_api()) sdl->TLSCleanup();
                  return true;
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
  std::lock_guard lock(out.mutex);
  return out.buffer_frames;
}

bool audio_output_playing() {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  return out.playing;
}

std::string audio_output_driver() {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  return out.driver;
}

bool set_audio_output_listener(AudioOutputListener listener) {
  Output& out = output();
  std::lock_guard lock(out.listener_mutex);
  out.listener = std::move(listener);
  return out.lost;
}

void shutdown_audio_output() {
  Output& out = output();
  wait_for_opening(out);
  {
    std::lock_guard lock(out.opening_mutex);
    out.opening = {};
  }
  std::thread keeper;
  std::future<void> ended;
  {
    std::lock_guard lock(out.mutex);
    if (!out.initialised) return;
    out.quit = true;
    keeper = std::move(out.keeper);
    ended = std::move(out.keeper_ended);
  }
  out.wake.notify_all();
  // It closes the device; a sound server that hangs may keep it in the
  // closing, and exit does not wait for that.
  std::shared_future<void> finished = ended.valid() ? ended.share() : std::shared_future<void>();
  if (finished.valid() && finished.wait_for(std::chrono::seconds(3)) == std::future_status::ready) {
    keeper.join();
  } else if (keeper.joinable()) {
    logging::debug("Audio output did not stop in time; leaving it behind");
    // The program's end joins it, or ends without it.
    threads::leave_behind(std::move(keeper), [finished](threads::Clock::time_point by) {
      return finished.valid() && finished.wait_until(by) == std::future_status::ready;
    });
  }
  {
    std::lock_guard listener_lock(out.listener_mutex);
    out.lost = false;
  }
  std::lock_guard lock(out.mutex);
  out.mixer.reset();
  out.open = false;
  out.playing = false;
  out.buffer_frames = 0;
  out.driver.clear();
  out.initialised = false;
}

}  // namespace tarvoss::audio
