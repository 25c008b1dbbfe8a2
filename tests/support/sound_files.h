#pragma once
#include <filesystem>

namespace tarvoss::test {

enum class SoundFormat { kWav, kOgg, kFlac };

struct ToneSpec {
  double seconds = 0.1;
  int sample_rate = 48000;
  int channels = 1;
  // A sine of this frequency at `amplitude`; 0 Hz writes a constant level,
  // which makes mixed output easy to check.
  double frequency = 440.0;
  double amplitude = 0.5;
  SoundFormat format = SoundFormat::kWav;
};

// Writes a generated sound file (libsndfile); throws std::runtime_error on failure.
void write_tone(const std::filesystem::path& path, const ToneSpec& spec = {});

}  // namespace tarvoss::test
