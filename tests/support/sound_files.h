#pragma once
#include <filesystem>

namespace tarvoss::test {

enum class SoundFormat { kWav, kOgg, kFlac, kMp3 };  // MP3: constant bit rate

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

// Makes an MP3 written by write_tone lie about its length, as many files in
// the wild do: removes the encoder's tag that counts its frames (so a reader
// guesses from the size and bit rate) and appends `trailing_bytes` that are
// not audio (a tag of another kind, say). Throws std::runtime_error.
void hide_mp3_length(const std::filesystem::path& path, size_t trailing_bytes);

}  // namespace tarvoss::test
