// The resamplers Debian offers for the mixer, compared on its real-time
// path: a stereo 10 kHz tone made at 44.1 kHz converted to 48 kHz in the
// mixer's blocks of 256 output frames. Each case reports its cost (time per
// second of audio, per stream) and its quality: the strongest alias below the
// tone (alias_db) and the tone's level (tone_db, a filter's passband loss).
// libsamplerate's converters take a new ratio at every call (a pitch change);
// libsoxr's do only with its variable-rate setting (SOXR_VR), shown too.
//
// Run: build/bench/resampler_bench
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/spectrum.h"

namespace {

constexpr int kIn = 44100;
constexpr int kOut = 48000;
constexpr size_t kBlock = 256;

std::vector<float> tone(size_t frames) {
  std::vector<float> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = s[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 10000.0 * i / kIn));
  }
  return s;
}

void report(benchmark::State& state, const std::vector<float>& out) {
  // Past the filter's start.
  const std::vector<float> steady(out.begin() + 2 * 8192, out.end());
  const auto spectrum = tarvoss::test::analyse_tone(steady, 0, kOut);
  state.counters["alias_db"] = spectrum.spur_db;
  state.counters["tone_db"] = spectrum.tone_level_db - 20 * std::log10(0.5);
  state.SetLabel("per second of stereo audio");
}

void BM_Libsamplerate(benchmark::State& state) {
  const auto input = tone(kIn);
  std::vector<float> out(kOut * 2);
  for (auto _ : state) {
    int error = 0;
    SRC_STATE* src = src_new(static_cast<int>(state.range(0)), 2, &error);
    size_t used = 0, made = 0;
    while (made + kBlock <= static_cast<size_t>(kOut) && used < static_cast<size_t>(kIn)) {
      SRC_DATA d{};
      d.data_in = input.data() + 2 * used;
      d.input_frames = static_cast<long>(std::min<size_t>(512, kIn - used));
      d.data_out = out.data() + 2 * made;
      d.output_frames = kBlock;
      d.src_ratio = static_cast<double>(kOut) / kIn;
      src_process(src, &d);
      used += static_cast<size_t>(d.input_frames_used);
      made += static_cast<size_t>(d.output_frames_gen);
    }
    src_delete(src);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, out);
}
BENCHMARK(BM_Libsamplerate)
    ->ArgName("converter")
    ->Arg(SRC_LINEAR)
    ->Arg(SRC_SINC_FASTEST)
    ->Arg(SRC_SINC_MEDIUM_QUALITY)
    ->Arg(SRC_SINC_BEST_QUALITY)
    ->Unit(benchmark::kMicrosecond);

void BM_Soxr(benchmark::State& state) {
  const auto input = tone(kIn);
  std::vector<float> out(kOut * 2);
  const bool variable = state.range(1) != 0;
  for (auto _ : state) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality =
        soxr_quality_spec(static_cast<unsigned long>(state.range(0)), variable ? SOXR_VR : 0);
    soxr_t soxr = variable ? soxr_create(2, 1, 2, &error, &io, &quality, nullptr)
                           : soxr_create(kIn, kOut, 2, &error, &io, &quality, nullptr);
    if (variable) soxr_set_io_ratio(soxr, static_cast<double>(kIn) / kOut, 0);
    size_t used = 0, made = 0;
    while (made + kBlock <= static_cast<size_t>(kOut) && used < static_cast<size_t>(kIn)) {
      size_t idone = 0, odone = 0;
      soxr_process(soxr, input.data() + 2 * used, std::min<size_t>(512, kIn - used), &idone,
                   out.data() + 2 * made, kBlock, &odone);
      used += idone;
      made += odone;
    }
    soxr_delete(soxr);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, out);
}
BENCHMARK(BM_Soxr)
    ->ArgNames({"quality", "variable"})
    ->Args({SOXR_QQ, 0})
    ->Args({SOXR_LQ, 0})
    ->Args({SOXR_MQ, 0})
    ->Args({SOXR_HQ, 0})
    ->Args({SOXR_HQ, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
