#pragma once
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio/decoder.h"
#include "core/audio/mixer.h"

namespace tarvoss::audio {

struct StreamSettings {
  double pan = 0.0;     // -1..1
  double volume = 1.0;  // 0..1
  double pitch = 1.0;   // frequency factor
  bool looping = false;
};

// Keeps the bytes of every sound file ever played in memory (short sounds
// also decoded) and starts streams from them, so a sound that played once
// never touches the disk again. Thread-safe: one lock over the cache and the
// list of started streams; files are read outside it.
class SoundCacher {
 public:
  // An empty mixer means silent mode: nothing is read and nothing plays.
  explicit SoundCacher(std::shared_ptr<Mixer> mixer);
  // Stops every stream it still keeps: the sounds of an owner that goes away
  // do not play on (a looping music would otherwise never end).
  ~SoundCacher();
  SoundCacher(const SoundCacher&) = delete;
  SoundCacher& operator=(const SoundCacher&) = delete;

  bool silent() const { return !mixer_; }

  // Starts the file with the settings applied before playback begins; keeps
  // the stream until it ends. Empty in silent mode. Throws AudioError for a
  // missing, unreadable or undecodable file.
  std::shared_ptr<Stream> play(const std::filesystem::path& path, double pan = 0.0, double volume = 1.0,
                               double pitch = 1.0);
  std::shared_ptr<Stream> start(const std::filesystem::path& path, const StreamSettings& settings);
  // A stream over the cached file, not playing yet. Empty in silent mode;
  // throws AudioError.
  std::shared_ptr<Stream> make_stream(const std::filesystem::path& path);
  // Keeps a started stream alive until it ends (`refs`).
  void keep(std::shared_ptr<Stream> stream);
  // Length of the file in seconds, read from the cached bytes. Throws AudioError.
  double length_seconds(const std::filesystem::path& path);

  size_t disk_reads() const { return disk_reads_.load(); }
  size_t cached_files() const;
  size_t kept_streams();

 private:
  struct Entry {
    SoundBytes bytes;
    std::shared_ptr<const DecodedSound> decoded;  // short sounds only
    SoundInfo info;
  };
  std::shared_ptr<const Entry> load(const std::filesystem::path& path);
  void release_finished_locked();

  std::shared_ptr<Mixer> mixer_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Entry>> cache_;
  std::vector<std::shared_ptr<Stream>> refs_;
  std::atomic<size_t> disk_reads_{0};
};

}  // namespace tarvoss::audio
