/*
 * Generates test sounds through libsndfile and can take the length information out of a finished
 * MP3. write_tone() computes the samples block by block and leaves the encoding to the library.
 * hide_mp3_length() works on the bytes of such a file: it reads them all, patches them in memory
 * and writes the file anew.
 */
#include "support/sound_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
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
    case SoundFormat::kMp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error(std::string("cannot write test sound: ") + sf_strerror(nullptr));
  // The mode must be set before any audio is written.
  if (spec.format == SoundFormat::kMp3) {
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
  }
  // Rounding keeps a product such as 0.1 * 48000 at 4800 frames even if it comes out slightly
  // below that.
  const auto frames = static_cast<sf_count_t>(std::llround(spec.seconds * spec.sample_rate));
  // Written a second at a time, so ten-minute tracks need little memory.
  const sf_count_t block = spec.sample_rate;
  std::vector<float> samples(static_cast<size_t>(block * spec.channels));
  sf_count_t written = 0;
  for (sf_count_t start = 0; start < frames; start += block) {
    // The last block may be shorter: 1.5 s at 48000 Hz is one block of 48000 frames and one of
    // 24000.
    const sf_count_t count = std::min(block, frames - start);
    for (sf_count_t k = 0; k < count; ++k) {
      // The index counts from the start of the file, so the sine runs on without a jump between
      // blocks.
      const sf_count_t i = start + k;
      const double value = spec.frequency == 0.0 ? spec.amplitude
                                                 : spec.amplitude * std::sin(2 * std::numbers::pi * spec.frequency *
                                                                             static_cast<double>(i) / spec.sample_rate);
      for (int c = 0; c < spec.channels; ++c) samples[static_cast<size_t>(k * spec.channels + c)] = static_cast<float>(value);
    }
    written += sf_writef_float(file, samples.data(), count);
  }
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write of test sound");
}

void hide_mp3_length(const std::filesystem::path& path, size_t trailing_bytes) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool found = false;
  for (const char* tag : {"Xing", "Info"}) {
    const size_t at = bytes.find(tag);
    // Only a match near the start is taken as the tag; the same four letters further in may be
    // audio data.
    if (at == std::string::npos || at > 200) continue;
    // Overwriting four bytes with four zeros leaves everything after them at its old offset.
    bytes.replace(at, 4, std::string(4, '\0'));
    found = true;
  }
  if (!found) throw std::runtime_error("no frame-count tag in " + path.string());
  bytes.append(trailing_bytes, '\0');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tarvoss::test
