/*
 * Renders mixer output and builds decoded sounds in memory, so tests can compare sample values
 * without a device or sound files.
 */
#pragma once
#include <chrono>
#include <memory>
#include <vector>

#include "core/audio/mixer.h"

namespace tarvoss::test {

// Pulls `seconds` of output from a mixer that has no device, in device-sized
// blocks, and returns the stereo frames.
inline std::vector<float> render_seconds(audio::Mixer& mixer, double seconds, size_t block = 512) {
  // A fraction of a frame is dropped. At 48000 Hz, 1.2 seconds gives 57600 frames: 112 blocks of
  // 512, then one of 256.
  const auto frames = static_cast<size_t>(seconds * mixer.output_rate());
  std::vector<float> out(frames * 2);
  for (size_t done = 0; done < frames; done += block) {
    mixer.render(out.data() + done * 2, std::min(block, frames - done));
  }
  return out;
}

inline std::shared_ptr<const audio::DecodedSound> make_sound(std::vector<float> samples, int channels = 1,
                                                             int sample_rate = 48000) {
  auto sound = std::make_shared<audio::DecodedSound>();
  sound->channels = channels;
  sound->sample_rate = sample_rate;
  sound->samples = std::move(samples);
  return sound;
}

// Samples are interleaved, so the vector needs frames times channels values; the rate stays at the
// default 48000.
inline std::shared_ptr<const audio::DecodedSound> constant_sound(float level, size_t frames, int channels = 1) {
  return make_sound(std::vector<float>(frames * channels, level), channels);
}

}  // namespace tarvoss::test
