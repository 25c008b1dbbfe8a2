#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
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

// Starts streams from sound files, keeping what makes a replay cheap within
// two bounds: short sounds (up to Mixer::kDecodeWholeSeconds) are kept
// decoded, so a play only points a stream at the samples, and their file
// bytes are kept too, so a sound whose samples were dropped decodes again
// without the disk. Both are bounded and drop the least recently used first;
// a stream that plays holds its own samples, so dropping them never cuts a
// sound off. Long files (music, long ambience) are never held: each stream
// reads its file as it plays, about a second ahead. Thread-safe: one lock
// over the caches and the list of started streams; files are read and
// decoded outside it.
class SoundCacher {
 public:
  // Decoded samples kept at most, in bytes (a sound larger than this alone is
  // still kept while it is the newest).
  static constexpr std::size_t kDefaultDecodedBudget = 64u * 1024u * 1024u;
  // File bytes of short sounds kept at most, and files known at most (a long
  // file's entry holds only its length).
  static constexpr std::size_t kDefaultFileBudget = 16u * 1024u * 1024u;
  static constexpr std::size_t kMaxFiles = 4096;

  // An empty mixer means silent mode: nothing is read and nothing plays.
  explicit SoundCacher(std::shared_ptr<Mixer> mixer, std::size_t decoded_budget = kDefaultDecodedBudget,
                       std::size_t file_budget = kDefaultFileBudget);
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
  // Length of the file in seconds, as it decodes. Throws AudioError.
  double length_seconds(const std::filesystem::path& path);
  // Whether a play of the file would start from memory, without the disk or
  // a decode.
  bool ready(const std::filesystem::path& path) const;
  // Reads (and, for a short sound, decodes) the file now, so that a later
  // start made under the caller's own lock finds it ready. Throws AudioError.
  void preload(const std::filesystem::path& path);

  size_t disk_reads() const { return disk_reads_.load(); }
  // Files known now, and the bytes of the short ones kept.
  size_t cached_files() const;
  size_t file_bytes() const;
  size_t kept_streams();
  // Decoded sounds kept now, and the bytes of their samples.
  size_t decoded_sounds() const;
  size_t decoded_bytes() const;

  // Called on the loading thread right before a file is read from disk
  // (tests hold a load there). Empty: nothing.
  using LoadObserver = std::function<void(const std::filesystem::path&)>;
  void set_load_observer(LoadObserver observer);

 private:
  struct Entry {
    SoundBytes bytes;  // short sounds only; long files stream from disk
    SoundInfo info;    // frames: what decodes
    bool decode_whole = false;  // short enough to keep decoded
  };
  struct File {
    std::shared_ptr<const Entry> entry;
    size_t size = 0;
    std::list<std::string>::iterator age;  // place in files_lru_
  };
  struct Decoded {
    std::shared_ptr<const DecodedSound> sound;
    size_t size = 0;
    std::list<std::string>::iterator age;  // place in lru_
  };
  std::shared_ptr<const Entry> load(const std::filesystem::path& path);
  // The decoded samples of a short sound, decoding them if they were dropped.
  std::shared_ptr<const DecodedSound> decoded(const std::string& key, const Entry& entry);
  void keep_decoded_locked(const std::string& key, std::shared_ptr<const DecodedSound> sound);
  void keep_file_locked(const std::string& key, std::shared_ptr<const Entry> entry);
  void remember_length_locked(const std::string& key, const SoundInfo& info);
  void release_finished_locked();

  std::shared_ptr<Mixer> mixer_;
  const size_t decoded_budget_;
  const size_t file_budget_;
  mutable std::mutex mutex_;
  std::map<std::string, File> cache_;
  std::list<std::string> files_lru_;  // most recently used first
  size_t file_total_ = 0;
  // Lengths of files opened, in seconds, kept apart from the files (a few
  // dozen bytes each, the oldest forgotten first past kMaxLengths), so
  // playlist durations do not read a file again when its entry was dropped.
  static constexpr size_t kMaxLengths = 8192;
  std::map<std::string, double> lengths_;
  std::list<std::string> length_order_;  // oldest first
  std::map<std::string, Decoded> decoded_;
  std::list<std::string> lru_;  // most recently used first
  size_t decoded_total_ = 0;
  std::vector<std::shared_ptr<Stream>> refs_;
  std::atomic<size_t> disk_reads_{0};
  LoadObserver load_observer_;
};

}  // namespace tarvoss::audio
