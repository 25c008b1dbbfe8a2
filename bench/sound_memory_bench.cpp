// What an evening of game audio costs in memory, on a real sound server
// (PipeWire with a null sink, tests/support/real_sound_server.h): the resident
// memory of this process after 1,000 to 5,000 different short sounds played
// once each (a small Ogg file apiece, as a game's sound pack has), then after
// each of three ten-minute WAV tracks played as music and stopped. A timed
// run, not a test: it prints one line a step.
//
// Run: build/bench/sound_memory_bench [sounds] (default 5000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/audio/audio_output.h"
#include "core/audio/sound_manager.h"
#include "support/real_sound_server.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvoss;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

void line(const std::string& step, double base, audio::SoundManager& manager) {
  const double now = resident_mb();
  std::printf("%-46s RSS %7.1f MB (%+7.1f MB)  decoded kept %6.1f MB  files known %5zu\n", step.c_str(), now,
              now - base, static_cast<double>(manager.sound_cacher().decoded_bytes()) / (1 << 20),
              manager.sound_cacher().cached_files());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int sounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  if (const std::string missing = test::RealSoundServer::missing_programs(); !missing.empty()) {
    std::fprintf(stderr, "sound_memory_bench: not installed: %s\n", missing.c_str());
    return 1;
  }
  test::TempDir dir;
  test::RealSoundServer server(dir / "server");
  if (!server.start()) {
    std::fprintf(stderr, "sound_memory_bench: %s\n", server.why().c_str());
    return 1;
  }
  server.use_from_this_process();
  if (!audio::init_audio_output()) {
    std::fprintf(stderr, "sound_memory_bench: no audio output\n");
    return 1;
  }
  const fs::path folder = dir / "sounds";
  fs::create_directories(folder);
  // One short Ogg sound (1 s, stereo, 44.1 kHz) copied under thousands of
  // names: each name is a different sound to the cache.
  test::write_tone(folder / "model.ogg",
                   {.seconds = 1.0, .sample_rate = 44100, .channels = 2, .frequency = 880, .format = test::SoundFormat::kOgg});
  for (int i = 0; i < sounds; ++i) fs::copy_file(folder / "model.ogg", folder / ("s" + std::to_string(i) + ".ogg"));
  for (int k = 0; k < 3; ++k) {
    test::write_tone(folder / ("track" + std::to_string(k) + ".wav"),
                     {.seconds = 600, .sample_rate = 44100, .channels = 2, .frequency = 220.0 * (k + 1), .amplitude = 0.3});
  }
  std::printf("short sound file: %.1f KB; ten-minute WAV: %.1f MB\n",
              static_cast<double>(fs::file_size(folder / "model.ogg")) / 1024,
              static_cast<double>(fs::file_size(folder / "track0.wav")) / (1 << 20));

  {
    audio::SoundManager manager(audio::audio_output_mixer(), folder);
    const double base = resident_mb();
    line("start", base, manager);
    // A busy game: up to 32 sounds at once; the oldest is cut off to make room.
    std::deque<std::shared_ptr<audio::Stream>> playing;
    for (int i = 0; i < sounds; ++i) {
      if (auto stream = manager.play("s" + std::to_string(i) + ".ogg", 0.05)) playing.push_back(stream);
      if (playing.size() > 32) {
        playing.front()->stop();
        playing.pop_front();
      }
      if ((i + 1) % 1000 == 0) line(std::to_string(i + 1) + " different sounds played", base, manager);
    }
    playing.clear();
    test::wait_until([&] { return audio::audio_output_mixer()->playing_count() == 0; }, 30s);
    line("all sounds ended", base, manager);
    // Freed memory goes back to the system within a second or two.
    const auto ended = std::chrono::steady_clock::now();
    test::wait_until([&] { return std::chrono::steady_clock::now() - ended > 3s; }, 10s);
    line("3 s later", base, manager);
    for (int k = 0; k < 3; ++k) {
      const std::string name = "track" + std::to_string(k) + ".wav";
      manager.music(name, false);
      test::wait_until([&] { return manager.current_music() != nullptr; }, 30s);
      const auto music = manager.current_music();
      test::wait_until([&] { return music && music->position_seconds() > 2.0; }, 30s);
      line(name + " playing 2 s", base, manager);
      manager.stop_music(false);
      line(name + " stopped", base, manager);
    }
  }
  audio::shutdown_audio_output();
  return 0;
}
