// Game audio through a real sound server (PipeWire with its PulseAudio
// server, as on a player's desktop), heard at the sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/audio/audio_output.h"
#include "core/audio/sound_manager.h"
#include "core/common/logging.h"
#include "support/real_sound_server.h"
#include "support/sound_files.h"
#include "support/spectrum.h"
#include "support/temp_dir.h"

namespace tarvoss::audio {
namespace {

using namespace std::chrono_literals;
using test::RealSoundServer;
using test::SinkRecorder;

class RealOutput : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = RealSoundServer::missing_programs(); !missing.empty())
      GTEST_SKIP() << "the sound server's programs are not installed: " << missing;
    server_ = std::make_unique<RealSoundServer>(dir_ / "server");
    server_->use_from_this_process();
    logging::set_note_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      notes_.emplace_back(line);
    });
    set_audio_output_listener([this](bool playing) {
      std::lock_guard lock(mutex_);
      changes_.push_back(playing);
    });
    test::write_tone(dir_ / "click.wav", {.seconds = 0.03, .frequency = 1000, .amplitude = 0.8});
  }
  void TearDown() override {
    set_audio_output_listener({});
    shutdown_audio_output();
    logging::set_note_sink({});
    server_.reset();
  }

  void start_server() {
    ASSERT_TRUE(server_->start()) << server_->why();
  }

  // Plays `name` and waits for it at the sink.
  std::optional<SinkRecorder::Onset> play_and_hear(SoundManager& manager, SinkRecorder& recorder,
                                                   const std::string& name, double pan = 0.0) {
    const size_t from = recorder.frames();
    if (!manager.play(name, 1.0, pan)) return std::nullopt;
    return recorder.wait_for_onset(from);
  }

  // Waits until the sink has been quiet for 100 ms, so that the next sound's
  // start is not confused with the end of the last one.
  static bool wait_for_quiet(const SinkRecorder& recorder, float threshold = 0.02F) {
    constexpr size_t kQuiet = RealSoundServer::kRate / 10;
    return test::wait_until([&] {
      const size_t end = recorder.frames();
      return end >= kQuiet && recorder.longest_quiet_run(end - kQuiet, end, threshold) == kQuiet;
    });
  }

  std::vector<bool> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

  test::TempDir dir_;
  std::unique_ptr<RealSoundServer> server_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
  std::vector<bool> changes_;
};

TEST_F(RealOutput, SoundsAreHeardAndPannedSoundsAreLouderOnTheirSide) {
  start_server();
  ASSERT_TRUE(init_audio_output());
  EXPECT_EQ(audio_output_driver(), "pipewire-native");
  SinkRecorder recorder(*server_);
  ASSERT_TRUE(recorder.wait_until_recording());
  SoundManager manager(audio_output_mixer(), dir_.path());

  auto centre = play_and_hear(manager, recorder, "click.wav");
  ASSERT_TRUE(centre) << "a sound played was not heard";
  EXPECT_NEAR(centre->left_peak, centre->right_peak, 0.05F);

  struct Case {
    double pan;
    bool left_louder;
  };
  for (const Case& c : {Case{-1.0, true}, Case{1.0, false}, Case{-0.5, true}}) {
    ASSERT_TRUE(wait_for_quiet(recorder));
    auto heard = play_and_hear(manager, recorder, "click.wav", c.pan);
    ASSERT_TRUE(heard) << "pan " << c.pan;
    const float louder = c.left_louder ? heard->left_peak : heard->right_peak;
    const float softer = c.left_louder ? heard->right_peak : heard->left_peak;
    EXPECT_GT(louder, softer * 1.5F + 0.01F) << "pan " << c.pan;
  }
  EXPECT_TRUE(notes().empty());
}

// A bright tone made at 44.1 kHz, as many game sounds are, reaches the 48 kHz
// sink as itself: the resampler's strongest alias is far below it (linear
// interpolation left one at 13.9 kHz only 21 dB down, heard as harshness).
TEST_F(RealOutput, AToneMadeAt44100HzReachesThe48kHzSinkWithoutAnAudibleAlias) {
  start_server();
  ASSERT_TRUE(init_audio_output());
  test::write_tone(dir_ / "bright.wav", {.seconds = 4.0, .sample_rate = 44100, .frequency = 10000, .amplitude = 0.5});
  SinkRecorder recorder(*server_);
  ASSERT_TRUE(recorder.wait_until_recording());
  SoundManager manager(audio_output_mixer(), dir_.path());
  const auto onset = play_and_hear(manager, recorder, "bright.wav");
  ASSERT_TRUE(onset) << "the tone was not heard";
  // Half a second in, two seconds of it.
  const size_t from = onset->frame + RealSoundServer::kRate / 2;
  ASSERT_TRUE(test::wait_until([&] { return recorder.frames() > from + 2 * RealSoundServer::kRate; }));
  const auto heard = recorder.samples(from, from + 65536);
  // A gap of the server's (see the steady-tone test) would smear the
  // spectrum: the stretch measured has none.
  ASSERT_LT(recorder.longest_quiet_run(from, from + 65536), 8u);
  const auto spectrum = test::analyse_tone(heard, 0, RealSoundServer::kRate);
  std::printf("10 kHz tone at 44.1 kHz on the 48 kHz sink: tone %.1f Hz at %.1f dBFS, strongest alias %.1f Hz at %.1f dB\n",
              spectrum.tone_hz, spectrum.tone_level_db, spectrum.spur_hz, spectrum.spur_db);
  EXPECT_NEAR(spectrum.tone_hz, 10000, 5);
  EXPECT_LT(spectrum.spur_db, -60.0) << "alias at " << spectrum.spur_hz << " Hz";
}

// The server goes away under a playing client and comes back: the client
// says so once each way and every sound played afterwards is heard.
TEST_F(RealOutput, ASoundServerRestartMidSessionIsSurvived) {
  start_server();
  ASSERT_TRUE(init_audio_output());
  SoundManager manager(audio_output_mixer(), dir_.path());
  {
    SinkRecorder recorder(*server_);
    ASSERT_TRUE(recorder.wait_until_recording());
    ASSERT_TRUE(play_and_hear(manager, recorder, "click.wav"));
  }
  server_->stop();
  ASSERT_TRUE(test::wait_until([&] { return !changes().empty(); })) << "the loss went unnoticed";
  EXPECT_EQ(changes(), std::vector<bool>{false});
  manager.play("click.wav");  // into no device: neither kept nor an error

  start_server();
  const auto back_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::wait_until([] { return audio_output_playing(); }));
  const auto reopened_after = std::chrono::steady_clock::now() - back_at;
  EXPECT_TRUE(test::wait_until([&] { return changes().size() == 2; }));
  EXPECT_EQ(changes(), (std::vector<bool>{false, true}));
  std::cout << "reopened " << std::chrono::duration<double>(reopened_after).count()
            << " s after the sound server was back, on " << audio_output_driver() << "\n";

  SinkRecorder recorder(*server_);
  ASSERT_TRUE(recorder.wait_until_recording());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_for_quiet(recorder));
    EXPECT_TRUE(play_and_hear(manager, recorder, "click.wav")) << "sound " << i << " after the restart";
  }
  EXPECT_TRUE(notes().empty());
}

// Music and a playlist that were playing go on through a restart without
// being started again: the mixer ran on the clock while there was no device,
// so they are heard from where they would be by then.
TEST_F(RealOutput, MusicAndPlaylistsGoOnThroughARestart) {
  start_server();
  ASSERT_TRUE(init_audio_output());
  test::write_tone(dir_ / "music.wav", {.seconds = 1.0, .frequency = 440, .amplitude = 0.9});
  test::write_tone(dir_ / "track.wav", {.seconds = 0.5, .frequency = 880, .amplitude = 0.9});
  SoundManager manager(audio_output_mixer(), dir_.path());
  manager.music("music.wav");
  ASSERT_TRUE(manager.add_playlist("list", {"track.wav"}, {.audio_type = "sound", .repeats = 0}));
  manager.wait_for_loads();
  auto music = manager.current_music();
  ASSERT_TRUE(music);

  server_->stop();
  ASSERT_TRUE(test::wait_until([&] { return !changes().empty(); }));
  const double music_at = music->position_seconds();
  start_server();
  ASSERT_TRUE(test::wait_until([&] { return changes().size() == 2; }));
  SinkRecorder recorder(*server_);
  ASSERT_TRUE(recorder.wait_until_recording());
  ASSERT_TRUE(test::wait_until([&] { return recorder.frames() > RealSoundServer::kRate; }));

  EXPECT_EQ(manager.current_music(), music);
  EXPECT_TRUE(music->is_playing());
  EXPECT_NE(music->position_seconds(), music_at) << "the music stood still";
  // Both go on: the music's 440 Hz at 0.18 and the playlist's 880 Hz at 0.9.
  const auto heard = recorder.samples(recorder.frames() - RealSoundServer::kRate / 2);
  EXPECT_GT(test::rms(heard, 0), 0.3) << "the playlist is not heard";
  auto playlist = manager.get_playlist("list");
  ASSERT_TRUE(playlist);
  EXPECT_TRUE(playlist->is_active());
}

// Started while no sound server answers: the start-up warning, then sound as
// soon as one appears.
TEST_F(RealOutput, ALateStartingSoundServerIsHeard) {
  EXPECT_FALSE(init_audio_output());
  ASSERT_EQ(notes().size(), 2U);
  EXPECT_EQ(notes()[0].rfind("Warning: Could not initialize audio output: ", 0), 0U);
  EXPECT_EQ(notes()[1], "Running without sound until an audio device is available");
  ASSERT_TRUE(audio_output_mixer()) << "no sound server is not silence for good";
  SoundManager manager(audio_output_mixer(), dir_.path());
  EXPECT_FALSE(manager.silent());

  // The failed first opening is a loss the listener hears of (a window made
  // while the opening ran would otherwise never hear of it).
  EXPECT_TRUE(test::wait_until([&] { return changes() == std::vector<bool>{false}; }));
  start_server();
  ASSERT_TRUE(test::wait_until([] { return audio_output_playing(); }));
  EXPECT_TRUE(test::wait_until([&] { return changes().size() == 2; }));
  EXPECT_EQ(changes(), (std::vector<bool>{false, true}));
  SinkRecorder recorder(*server_);
  ASSERT_TRUE(recorder.wait_until_recording());
  EXPECT_TRUE(play_and_hear(manager, recorder, "click.wav"));
}

// What the process writes to its standard error (the descriptor itself:
// libraries such as ALSA write there directly) while alive.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  std::string text() const { return test::read_file(file_); }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

// Runs `call` on another thread and waits for it up to `deadline`; when it
// has not returned by then the sound server is let go, so that a client
// held by it fails the test instead of hanging it.
bool returns_in_time(RealSoundServer& server, const std::function<void()>& call,
                     std::chrono::milliseconds deadline = 10s) {
  auto done = std::async(std::launch::async, call);
  const bool in_time = done.wait_for(deadline) == std::future_status::ready;
  if (!in_time) server.let_go(RealSoundServer::Program::kPipeWire);
  done.get();
  return in_time;
}

// A sound server stopped by SIGSTOP keeps its socket and answers nothing. The
// client must not wait for it anywhere a player would notice: the mixer is
// there at once, sounds play into it, the player is told that game audio is
// lost, exit ends; and once the server is let go, game audio is back.
TEST_F(RealOutput, AHungSoundServerHoldsNothingAndIsHeardOnceLetGo) {
  using Program = RealSoundServer::Program;
  struct Case {
    const char* what;
    bool hung_before_start;
    bool exit_while_hung;
  };
  for (const Case& c : {Case{"hung before the client starts", true, false},
                        Case{"hung under a playing client", false, false},
                        Case{"the client exits while the server hangs", true, true}}) {
    SCOPED_TRACE(c.what);
    start_server();
    {
      std::lock_guard lock(mutex_);
      changes_.clear();
    }
    if (c.hung_before_start) server_->hang(Program::kPipeWire);
    std::shared_ptr<Mixer> mixer;
    EXPECT_TRUE(returns_in_time(*server_, [&] {
      start_audio_output();
      mixer = audio_output_mixer();
    })) << "the mixer waited for the sound server";
    ASSERT_TRUE(mixer);
    SoundManager manager(mixer, dir_.path());
    if (!c.hung_before_start) {
      SinkRecorder recorder(*server_);
      ASSERT_TRUE(recorder.wait_until_recording());
      ASSERT_TRUE(test::wait_until([] { return audio_output_playing(); }));
      ASSERT_TRUE(play_and_hear(manager, recorder, "click.wav"));
      server_->hang(Program::kPipeWire);
    }
    const auto hung_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::wait_until([&] { return changes() == std::vector<bool>{false}; }))
        << "the player was not told that game audio is lost";
    std::cout << c.what << ": told lost after "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - hung_at).count() << " s\n";
    EXPECT_FALSE(audio_output_playing());
    EXPECT_TRUE(returns_in_time(*server_, [&] {
      manager.play("click.wav");
      (void)audio_output_driver();
      (void)audio_output_buffer_frames();
    })) << "a sound waited for the sound server";
    if (c.exit_while_hung) {
      EXPECT_TRUE(returns_in_time(*server_, [] { shutdown_audio_output(); })) << "exit waited for the sound server";
      server_->stop();
      continue;
    }
    server_->let_go(Program::kPipeWire);
    EXPECT_TRUE(test::wait_until([&] { return changes() == std::vector<bool>{false, true}; }, 20s))
        << "game audio did not come back";
    SinkRecorder recorder(*server_);
    ASSERT_TRUE(recorder.wait_until_recording());
    ASSERT_TRUE(wait_for_quiet(recorder));
    EXPECT_TRUE(play_and_hear(manager, recorder, "click.wav")) << "a sound after the server was let go";
    shutdown_audio_output();
    server_->stop();
  }
}

// No sound server and no sound card: each retry goes through SDL to ALSA,
// which writes its own errors to standard error. The retries must be quiet:
// the start-up warning and the loss are all the player's output says.
TEST_F(RealOutput, RetriesWithoutASoundServerAreQuiet) {
  StandardErrorCapture errors(dir_ / "stderr.txt");
  EXPECT_FALSE(init_audio_output({.driver = std::nullopt, .retry_milliseconds = 100}));
  EXPECT_FALSE(test::wait_until([&] { return !errors.text().empty(); }, 2s)) << errors.text();
  EXPECT_EQ(changes(), std::vector<bool>{false});
  EXPECT_EQ(notes().size(), 2U);
}

// With WirePlumber gone the server takes our stream but links it to no sink:
// nothing plays, so the output is not playing and the player hears that game
// audio is lost (and so does a window made then).
TEST_F(RealOutput, AStreamLinkedToNoSinkIsNotPlaying) {
  start_server();
  server_->end(RealSoundServer::Program::kWirePlumber);
  init_audio_output();
  EXPECT_FALSE(test::wait_until([] { return audio_output_playing(); }, 3s)) << "playing on " << audio_output_driver();
  EXPECT_TRUE(test::wait_until([&] { return changes() == std::vector<bool>{false}; }));
  EXPECT_TRUE(set_audio_output_listener([](bool) {})) << "a window made now would not say that game audio is lost";
}

// The stages of a recording: the nearest of `tones` for each 50 ms that a
// tone (of peak 0.24, the ambience's volume) fills, repeats merged.
std::vector<int> stages_heard(const std::vector<float>& stereo, const std::vector<int>& tones) {
  std::vector<int> stages;
  constexpr size_t kWindow = RealSoundServer::kRate / 20;
  for (size_t at = 0; at + kWindow <= stereo.size() / 2; at += kWindow) {
    const std::vector<float> window(stereo.begin() + static_cast<std::ptrdiff_t>(at * 2),
                                    stereo.begin() + static_cast<std::ptrdiff_t>((at + kWindow) * 2));
    // Only windows a tone fills at least 80 %: one half filled with the last
    // of a stage would read as a tone an octave lower.
    if (test::rms(window, 0) < 0.15) continue;
    const double hz = test::tone_frequency(window);
    const int nearest = *std::min_element(tones.begin(), tones.end(), [&](int a, int b) {
      return std::fabs(std::log(hz / a)) < std::fabs(std::log(hz / b));
    });
    if (stages.empty() || stages.back() != nearest) stages.push_back(nearest);
  }
  return stages;
}

TEST_F(RealOutput, AmbienceStagesAreHeardInOrderAndMusicFadesOut) {
  start_server();
  ASSERT_TRUE(init_audio_output());
  test::write_tone(dir_ / "intro.wav", {.seconds = 0.4, .frequency = 300, .amplitude = 0.8});
  test::write_tone(dir_ / "loop.wav", {.seconds = 0.5, .frequency = 600, .amplitude = 0.8});
  test::write_tone(dir_ / "outro.wav", {.seconds = 0.4, .frequency = 1200, .amplitude = 0.8});
  test::write_tone(dir_ / "music.wav", {.seconds = 1.0, .frequency = 440, .amplitude = 0.9});
  SoundManager manager(audio_output_mixer(), dir_.path());
  SinkRecorder recorder(*server_);
  ASSERT_TRUE(recorder.wait_until_recording());

  const size_t ambience_from = recorder.frames();
  manager.ambience("intro.wav", "loop.wav", "outro.wav");
  ASSERT_TRUE(test::wait_until([&] {
    auto loop = manager.ambience_state().loop;
    return loop && loop->position_seconds() > 0.3;
  }));
  manager.stop_ambience();
  ASSERT_TRUE(test::wait_until([&] { return !manager.ambience_state().running; }));
  ASSERT_TRUE(wait_for_quiet(recorder));
  EXPECT_EQ(stages_heard(recorder.samples(ambience_from), {300, 600, 1200}), (std::vector<int>{300, 600, 1200}));

  manager.music("music.wav");
  ASSERT_TRUE(recorder.wait_for_onset(recorder.frames()));
  const auto music_on = recorder.frames();
  ASSERT_TRUE(test::wait_until([&] { return recorder.frames() > music_on + RealSoundServer::kRate / 4; }));
  const auto fade_from = std::chrono::steady_clock::now();
  manager.stop_music(true);
  ASSERT_TRUE(test::wait_until([&] { return manager.running_threads() == 0; }));
  ASSERT_TRUE(wait_for_quiet(recorder, 0.001F)) << "the music did not fall silent";
  // Before the fade the music is at its volume; then each 100 ms is no louder
  // than the last and it is still heard half a second in.
  const double full = test::rms(recorder.samples(music_on, music_on + RealSoundServer::kRate / 5), 0);
  EXPECT_NEAR(full, 0.9 * 0.2 / std::sqrt(2.0), 0.03);
  const size_t fade_start = recorder.frame_at(fade_from);
  std::vector<double> levels;
  for (size_t at = fade_start; at + RealSoundServer::kRate / 10 <= recorder.frames(); at += RealSoundServer::kRate / 10)
    levels.push_back(test::rms(recorder.samples(at, at + RealSoundServer::kRate / 10), 0));
  ASSERT_GE(levels.size(), 8U);
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_LE(levels[i], levels[i - 1] + 0.01) << "at " << i * 100 << " ms";
  EXPECT_GT(levels[5], 0.01) << "the music was cut off, not faded";
}

// Busy loops, one per core, for as long as the object lives: a machine under
// load, on which the sound must not break up.
class BusyCores {
 public:
  BusyCores() {
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    // Spawned, not forked: a fork would make this process's memory
    // copy-on-write under its own audio thread.
    char sh[] = "sh", dash_c[] = "-c", loop[] = "while :; do :; done";
    char* argv[] = {sh, dash_c, loop, nullptr};
    for (long i = 0; i < cores; ++i) {
      pid_t pid = -1;
      if (::posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The floor beside the client: `pacat` with a 10 ms latency playing a steady
// tone on the right channel only, fed from a thread.
class FloorTone {
 public:
  FloorTone(const RealSoundServer& server, double seconds) {
    pacat_ = test::ChildProcess::start(server.environment(),
                                       {"pacat", "--playback", "--latency-msec=10", "--raw", "--format=float32le",
                                        "--channels=2", "--rate=48000"},
                                       true, false, server.dir() / "logs" / "pacat.log");
    feeder_ = std::thread([this, seconds] {
      const auto frames = static_cast<size_t>(seconds * RealSoundServer::kRate);
      std::vector<float> block(480 * 2, 0.0F);
      for (size_t done = 0; done < frames; done += 480) {
        for (size_t i = 0; i < 480; ++i)
          block[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * double(done + i) / RealSoundServer::kRate));
        if (::write(pacat_.in_fd, block.data(), block.size() * sizeof(float)) <= 0) return;
      }
    });
  }
  ~FloorTone() {
    feeder_.join();
    pacat_.finish();
  }
  FloorTone(const FloorTone&) = delete;
  FloorTone& operator=(const FloorTone&) = delete;

 private:
  test::ChildProcess pacat_;
  std::thread feeder_;
};

// A steady tone for 10 s reaches the sink without a gap: the client's device
// never missed a cycle, on an idle machine and on one with every core busy.
// The floor plays beside it on the other channel: a gap on both channels at
// once is the whole sound server missing a cycle (a busy virtual machine can
// do that to real-time threads too), not the client.
//
// On a shared virtual machine the host now and then stops the client's
// real-time thread for a cycle or two, about one 10 s run in eight; a crackle
// of the client's own comes back on every run. So each phase has a second
// 10 s run, and only a gap in both runs fails: what the first found is
// printed either way.
TEST_F(RealOutput, ASteadyToneHasNoGapIdleOrLoaded) {
  start_server();
  ASSERT_TRUE(init_audio_output());
  std::signal(SIGPIPE, SIG_IGN);  // an ended pacat is a failed write
  // One second of 440 Hz holds whole cycles: looped, it is one steady tone.
  test::write_tone(dir_ / "tone.wav", {.seconds = 1.0, .frequency = 440, .amplitude = 0.5});
  SoundManager manager(audio_output_mixer(), dir_.path());
  // The client's own gaps in ten seconds of tone ("first+frames ..."), or
  // nullopt when the run could not be measured.
  auto gaps_in_ten_seconds = [&](bool loaded) -> std::optional<std::string> {
    SinkRecorder recorder(*server_);
    if (!recorder.wait_until_recording()) return std::nullopt;
    std::optional<BusyCores> busy;
    if (loaded) busy.emplace();
    const size_t from = recorder.frames();
    auto tone = manager.play("tone.wav", 1.0, -1.0);  // left only
    if (!tone) return std::nullopt;
    tone->set_looping(true);
    FloorTone floor(*server_, 11.0);
    auto onset = recorder.wait_for_onset(from);
    if (!onset) return std::nullopt;
    // Both tones have started a quarter second in.
    const size_t start = onset->frame + RealSoundServer::kRate / 4;
    constexpr size_t kTen = RealSoundServer::kRate * 10;
    const bool recorded = test::wait_until([&] { return recorder.frames() >= start + kTen; }, 30s);
    tone->stop();
    busy.reset();
    if (!recorded) return std::nullopt;
    // A sine at 0.5 is below 0.01 for under a sample at each crossing; a
    // missed cycle leaves a whole block of silence.
    std::string ours, server_wide;
    for (const auto& [first, length] : recorder.quiet_runs(start, start + kTen, 0)) {
      const auto floor_quiet = recorder.quiet_runs(first, first + length, 1);
      const bool both = floor_quiet.size() == 1 && floor_quiet[0].second == length;
      (both ? server_wide : ours) += std::to_string(first - start) + "+" + std::to_string(length) + " ";
    }
    if (!server_wide.empty()) std::cout << "the whole sound server missed cycles at " << server_wide << "\n";
    return ours;
  };
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded" : "idle");
    auto first = gaps_in_ten_seconds(loaded);
    ASSERT_TRUE(first) << "the tone was not heard for ten seconds";
    if (first->empty()) continue;
    std::cout << "the client's tone alone had gaps at " << *first << "(" << (loaded ? "loaded" : "idle")
              << "); measuring again\n";
    auto second = gaps_in_ten_seconds(loaded);
    ASSERT_TRUE(second) << "the tone was not heard for ten seconds";
    EXPECT_EQ(*second, "") << "gaps (first frame+frames) in the client's tone alone, in two runs; the first had "
                           << *first;
  }
}

}  // namespace
}  // namespace tarvoss::audio
