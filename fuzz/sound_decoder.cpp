// A sound file's bytes through the decoder (libsndfile over memory): probe,
// stream in blocks, rewind, decode whole, and a mixer stream made from them
// as the sound manager makes one. Inputs over 1 MiB are skipped, so
// a run stays fast; the decoder must never read outside the bytes it holds.
#include <memory>
#include <vector>

#include "core/audio/audio_error.h"
#include "core/audio/decoder.h"
#include "core/audio/mixer.h"
#include "fuzz_support.h"

namespace audio = tarvoss::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  int64_t streamed = 0;
  try {
    audio::SoundReader reader(bytes);
    const audio::SoundInfo info = reader.info();
    FUZZ_CHECK(info.channels == 1 || info.channels == 2, "mono or stereo out");
    FUZZ_CHECK(info.sample_rate > 0 && info.frames >= 0, "a sample rate and a length");
    std::vector<float> block(4096 * 2);
    for (size_t got; (got = reader.read(block.data(), 4096)) > 0;) {
      FUZZ_CHECK(got <= 4096, "no more than asked for");
      streamed += static_cast<int64_t>(got);
      if (streamed > (int64_t{1} << 24)) return 0;  // a long file: enough of it
    }
    reader.rewind();
  } catch (const audio::AudioError&) {
    return 0;
  }
  static const auto mixer = audio::Mixer::create(48000);
  try {
    const auto stream = mixer->create_stream(bytes);
    FUZZ_CHECK(stream != nullptr, "a stream or an error");
  } catch (const audio::AudioError&) {
  }
  try {
    const auto sound = audio::decode_sound(bytes);
    FUZZ_CHECK(sound->channels == 1 || sound->channels == 2, "mono or stereo decoded");
    FUZZ_CHECK(sound->samples.size() % static_cast<size_t>(sound->channels) == 0, "whole frames");
    FUZZ_CHECK(sound->frames() == streamed, "decoding gives what streaming gave");
  } catch (const audio::AudioError&) {
    FUZZ_CHECK(streamed == 0, "a readable stream also decodes");
  }
  return 0;
}
