#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Decoding of sound files, held in memory or read from disk as they play,
// through libsndfile's virtual I/O: Ogg Vorbis, Opus, WAV, FLAC and MP3
// (whatever the installed libsndfile reads). Samples come out as floats, mono or stereo (files with more
// channels keep their first two).
namespace tarvoss::audio {

using SoundBytes = std::shared_ptr<const std::string>;

struct SoundInfo {
  int channels = 0;      // 1 or 2 after conversion
  int sample_rate = 0;   // Hz
  int64_t frames = 0;    // 0 when the file does not say
  // Whether `frames` is what decodes. An MP3's length is an estimate from its
  // header (or from its size and bit rate), which can be off by seconds;
  // count_frames() gives the truth.
  bool exact_length = true;
};

// Fully decoded samples, interleaved. Short effects are decoded once and
// shared by every stream that plays them.
struct DecodedSound {
  int channels = 1;
  int sample_rate = 44100;
  std::vector<float> samples;
  int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

// An open decoder over bytes in memory; keeps the bytes alive. Not
// thread-safe: one thread at a time.
class SoundReader {
 public:
  explicit SoundReader(SoundBytes bytes);  // throws AudioError
  // Reads the file as it decodes, holding it open. Throws AudioError.
  explicit SoundReader(const std::filesystem::path& path);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  const SoundInfo& info() const { return info_; }
  // Reads up to `frames` frames into `out` (info().channels floats a frame);
  // returns the frames read, 0 at the end.
  size_t read(float* out, size_t frames);
  bool rewind();

  // Public for the C callbacks of the virtual I/O.
  struct Memory {
    SoundBytes bytes;
    int64_t position = 0;
  };
  struct File {
    std::FILE* file = nullptr;
    int64_t size = 0;
  };

 private:
  void open(void* io, void* user, const std::string& what);
  Memory memory_;
  File disk_;
  void* file_ = nullptr;  // SNDFILE*
  int file_channels_ = 0;
  SoundInfo info_;
  std::vector<float> scratch_;
};

SoundInfo probe_sound(const SoundBytes& bytes);                        // throws AudioError
// Decodes the whole stream to count its frames; leaves the reader at its end.
int64_t count_frames(SoundReader& reader);
std::shared_ptr<const DecodedSound> decode_sound(const SoundBytes& bytes);  // throws AudioError

}  // namespace tarvoss::audio
