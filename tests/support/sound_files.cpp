/*
 * Computes a sine or a constant level in memory and writes it through libsndfile in the format
 * asked for, with the same signal on each channel.
 */
#include "support/sound_files.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace tarvoss::test {

void write_tone(const std::filesystem::path& path, const ToneSpec& spec) {
  SF_INFO info{};
  info.samplerate = spec.sample_rate;
  info.channels = spec.channels;
  switch (spec.format) {
    case SoundFormat::kWav: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
    case SoundFormat::kOgg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case SoundFormat::kFlac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error(std::string("cannot write test sound: ") + sf_strerror(nullptr));
  // Rounds to the nearest whole frame: 0.1 s at 48000 Hz is 4800 frames, even if the product falls
  // just below that.
  const auto frames = static_cast<sf_count_t>(std::llround(spec.seconds * spec.sample_rate));
  std::vector<float> samples(static_cast<size_t>(frames * spec.channels));
  for (sf_count_t i = 0; i < frames; ++i) {
    const double value = spec.frequency == 0.0
                             ? spec.amplitude
                             : spec.amplitude * std::sin(2 * std::numbers::pi * spec.frequency * i / spec.sample_rate);
    // Samples are interleaved: in stereo, frame 3 fills indexes 6 and 7.
    for (int c = 0; c < spec.channels; ++c) samples[static_cast<size_t>(i * spec.channels + c)] = static_cast<float>(value);
  }
  // Counts in frames, not samples, so the result compares with frames whatever the number of
  // channels.
  const sf_count_t written = sf_writef_float(file, samples.data(), frames);
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write of test sound");
}

}  // namespace tarvoss::test
