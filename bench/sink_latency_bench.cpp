// How late a game sound is heard: from play() to the sound's first sample at
// the sink of a real sound server (PipeWire with its PulseAudio server, a null
// sink, see tests/support/real_sound_server.h), for the client's output as it
// opens by default, for SDL's PipeWire driver, for SDL's PulseAudio driver
// with 512 (how the output used to open) and 256 frames, and for the floor: `pacat` with a 10 ms latency
// fed from an open pipe. All in one run, on one server, so the figures compare.
//
// Run: build/bench/sink_latency_bench (each case plays 30 clicks); the counters
// median_ms and p95_ms are the figures. BM_ReopenAfterRestart times how soon
// the output plays again after the server restarts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

#include "core/audio/audio_output.h"
#include "core/audio/sound_manager.h"
#include "support/real_sound_server.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvoss;
using Clock = std::chrono::steady_clock;
constexpr int kClicks = 30;

struct Desk {
  test::TempDir dir;
  std::unique_ptr<test::RealSoundServer> server;
  std::string why;
  Desk() {
    if (std::string missing = test::RealSoundServer::missing_programs(); !missing.empty()) {
      why = "not installed: " + missing;
      return;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a pacat that ended is an error, not an exit
    server = std::make_unique<test::RealSoundServer>(dir / "server");
    if (!server->start()) {
      why = server->why();
      server.reset();
      return;
    }
    server->use_from_this_process();
    test::write_tone(dir / "click.wav", {.seconds = 0.03, .frequency = 1000, .amplitude = 0.8});
  }
};

Desk& desk() {
  static Desk instance;
  return instance;
}

bool wait_for_quiet(const test::SinkRecorder& recorder) {
  constexpr size_t kQuiet = test::RealSoundServer::kRate / 10;
  return test::wait_until([&] {
    const size_t end = recorder.frames();
    return end >= kQuiet && recorder.longest_quiet_run(end - kQuiet, end, 0.02F) == kQuiet;
  });
}

void report(benchmark::State& state, std::vector<double> ms, int heard) {
  state.counters["heard"] = heard;
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, static_cast<size_t>(std::ceil(0.95 * ms.size())) - 1)];
  state.counters["max_ms"] = ms.back();
}

// Plays kClicks clicks through `play` and times each to its onset at the sink.
template <class Play>
void time_clicks(benchmark::State& state, Play play) {
  test::SinkRecorder recorder(*desk().server);
  if (!recorder.wait_until_recording()) {
    state.SkipWithError("the sink's monitor did not record");
    return;
  }
  std::vector<double> ms;
  int heard = 0;
  for (auto _ : state) {
    for (int i = 0; i < kClicks; ++i) {
      wait_for_quiet(recorder);
      const size_t from = recorder.frames();
      const auto sent = Clock::now();
      play();
      auto onset = recorder.wait_for_onset(from, std::chrono::seconds(2));
      if (!onset) continue;
      ++heard;
      ms.push_back(std::chrono::duration<double, std::milli>(onset->time - sent).count());
    }
  }
  report(state, std::move(ms), heard);
}

// 0: the client's default opening (PipeWire's own stream, 256 frames);
// 1: SDL's PipeWire driver, 256 frames; N: SDL's PulseAudio driver, N frames.
void BM_ClientPlayToSink(benchmark::State& state) {
  if (!desk().server) {
    state.SkipWithError(desk().why.c_str());
    return;
  }
  audio::AudioOutputOptions options;
  if (state.range(0) == 1) {
    options.driver = "pipewire";
  } else if (state.range(0) > 1) {
    options.driver = "pulseaudio";
    options.buffer_frames = static_cast<int>(state.range(0));
  }
  audio::shutdown_audio_output();
  if (!audio::init_audio_output(options)) {
    state.SkipWithError("the output did not open");
    return;
  }
  state.SetLabel(audio::audio_output_driver() + ", " + std::to_string(audio::audio_output_buffer_frames()) +
                 " frames");
  audio::SoundManager manager(audio::audio_output_mixer(), desk().dir.path());
  manager.play("click.wav", 0.0);  // into the cache
  time_clicks(state, [&] { manager.play("click.wav"); });
  audio::shutdown_audio_output();
}
BENCHMARK(BM_ClientPlayToSink)->Arg(0)->Arg(1)->Arg(512)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor: a tuned stream that only copies what it is given.
void BM_FloorPacatToSink(benchmark::State& state) {
  if (!desk().server) {
    state.SkipWithError(desk().why.c_str());
    return;
  }
  auto pacat = test::ChildProcess::start(desk().server->environment(),
                                         {"pacat", "--playback", "--latency-msec=10", "--raw", "--format=float32le",
                                          "--channels=2", "--rate=48000"},
                                         true, false, desk().dir / "pacat.log");
  std::vector<float> click(48 * 30 * 2);
  for (size_t i = 0; i < click.size() / 2; ++i)
    click[2 * i] = click[2 * i + 1] = static_cast<float>(0.8 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
  // Let the stream connect before timing it.
  std::vector<float> silence(480 * 2, 0.0F);
  for (int i = 0; i < 5; ++i)
    if (::write(pacat.in_fd, silence.data(), silence.size() * sizeof(float)) < 0) break;
  time_clicks(state, [&] {
    if (::write(pacat.in_fd, click.data(), click.size() * sizeof(float)) < 0) state.SkipWithError("pacat ended");
  });
  pacat.finish();
}
BENCHMARK(BM_FloorPacatToSink)->Iterations(1)->Unit(benchmark::kMillisecond);

// How soon game audio is back once a restarted sound server answers again:
// from the server being ready to the output playing, over five restarts.
void BM_ReopenAfterRestart(benchmark::State& state) {
  if (!desk().server) {
    state.SkipWithError(desk().why.c_str());
    return;
  }
  audio::shutdown_audio_output();
  if (!audio::init_audio_output()) {
    state.SkipWithError("the output did not open");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      desk().server->stop();
      if (!test::wait_until([] { return !audio::audio_output_playing(); })) continue;
      if (!desk().server->start()) break;
      const auto ready = Clock::now();
      if (test::wait_until([] { return audio::audio_output_playing(); }))
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - ready).count());
    }
  }
  report(state, std::move(ms), 0);
  audio::shutdown_audio_output();
}
BENCHMARK(BM_ReopenAfterRestart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
