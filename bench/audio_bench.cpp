// Audio engine speed: how fast a cached sound starts, how soon it reaches the
// device, and what mixing many streams costs.
// Run with SDL_AUDIODRIVER=dummy when the machine has no sound card.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "core/audio/audio_output.h"
#include "core/audio/sound_manager.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvoss;
using Clock = std::chrono::steady_clock;

// play() of a sound already in the cache, on the real output.
void BM_PlayCachedSound(benchmark::State& state) {
  audio::init_audio_output();
  test::TempDir dir;
  test::write_tone(dir / "click.ogg", {.seconds = 0.05, .format = test::SoundFormat::kOgg});
  audio::SoundManager manager(audio::audio_output_mixer(), dir.path());
  if (!manager.play("click.ogg")) {
    state.SkipWithError("no audio output");
    return;
  }
  for (auto _ : state) {
    auto stream = manager.play("click.ogg", 0.5, 0.3, 1.2);
    benchmark::DoNotOptimize(stream);
    state.PauseTiming();
    stream->stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlayCachedSound)->Unit(benchmark::kMicrosecond);

// Time from play() returning to the first frames of the stream being mixed,
// against the length of one device buffer.
void BM_PlayToFirstMix(benchmark::State& state) {
  audio::init_audio_output();
  test::TempDir dir;
  test::write_tone(dir / "click.wav", {.seconds = 0.5});
  audio::SoundManager manager(audio::audio_output_mixer(), dir.path());
  if (!manager.play("click.wav")) {
    state.SkipWithError("no audio output");
    return;
  }
  double worst = 0;
  for (auto _ : state) {
    auto stream = manager.play("click.wav");
    const auto started = Clock::now();
    while (stream->position_seconds() == 0.0) std::this_thread::yield();
    const double latency = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    worst = std::max(worst, latency);
    state.SetIterationTime(latency / 1000.0);
    stream->stop();
  }
  const auto mixer = audio::audio_output_mixer();
  state.counters["buffer_ms"] = 1000.0 * audio::audio_output_buffer_frames() / mixer->output_rate();
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_PlayToFirstMix)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// Mixing N looping streams (mono and stereo, various pitches, some long files
// decoding as they play) without a device; cpu_share is the part of one core
// the mixer needs to keep up in real time.
void BM_MixStreams(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  test::TempDir dir;
  test::write_tone(dir / "mono.wav", {.seconds = 1.0, .sample_rate = 44100});
  test::write_tone(dir / "stereo.ogg", {.seconds = 2.0, .channels = 2, .format = test::SoundFormat::kOgg});
  test::write_tone(dir / "long.ogg", {.seconds = 20.0, .channels = 2, .format = test::SoundFormat::kOgg});
  auto mixer = audio::Mixer::create(48000);
  audio::SoundCacher cacher(mixer);
  const char* names[] = {"mono.wav", "stereo.ogg", "mono.wav", "long.ogg"};
  for (int i = 0; i < streams; ++i) {
    cacher.start(dir / names[i % 4], {.pan = (i % 5) * 0.4 - 0.8, .volume = 0.2, .pitch = 0.75 + (i % 7) * 0.1,
                                      .looping = true});
  }
  const size_t block = 512;
  std::vector<float> out(block * 2);
  for (auto _ : state) {
    mixer->render(out.data(), block);
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    mixer->service();  // the worker's refills are not part of the mixing cost
    state.ResumeTiming();
  }
  state.counters["block_ms"] = 1000.0 * block / 48000;
  state.counters["underruns"] = static_cast<double>(mixer->underruns());
}
BENCHMARK(BM_MixStreams)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
