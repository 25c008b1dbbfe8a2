/*
 * Turns sound files into playing streams through two caches: file bytes with their probed info,
 * keyed by path, and decoded samples of short sounds, held to a byte budget by dropping the least
 * recently used. A play goes through load(), then decoded() for short sounds, then the mixer;
 * started streams are kept in a list until they finish and nobody else holds them. One mutex
 * guards the caches and the list, while file reads and decoding run outside it, so two threads may
 * do the same work and the first stored result stays.
 */
#include "core/audio/sound_cacher.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/audio/audio_error.h"

namespace tarvoss::audio {
namespace fs = std::filesystem;

SoundCacher::SoundCacher(std::shared_ptr<Mixer> mixer, size_t decoded_budget)
    : mixer_(std::move(mixer)), decoded_budget_(decoded_budget) {}

// Stops kept streams even if a caller still holds them. It takes no lock, so no other thread may
// be using the cacher by now.
SoundCacher::~SoundCacher() {
  for (const auto& stream : refs_) stream->stop();
}

void SoundCacher::set_load_observer(LoadObserver observer) {
  std::lock_guard lock(mutex_);
  load_observer_ = std::move(observer);
}

// The key is the path as spelled, so two spellings of one file make two entries. A file that
// cannot be read throws and is not cached, so the next call tries again.
std::shared_ptr<const SoundCacher::Entry> SoundCacher::load(const fs::path& path) {
  const std::string key = path.string();
  LoadObserver observer;
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    // Copied so that it runs without the lock; an observer may call back into the cacher without
    // deadlock. Cache hits do not reach it.
    observer = load_observer_;
  }
  if (observer) observer(path);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw AudioError("no sound file " + key);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AudioError("cannot open sound file " + key);
  auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw AudioError("cannot read sound file " + key);
  disk_reads_.fetch_add(1);

  auto entry = std::make_shared<Entry>();
  entry->bytes = std::move(bytes);
  // Short sounds are decoded here, so each later play only points a new
  // stream at the samples. A file that does not decode keeps its bytes; the
  // stream creation reports the error.
  std::shared_ptr<const DecodedSound> samples;
  try {
    entry->info = probe_sound(entry->bytes);
    const double seconds = entry->info.frames > 0 ? static_cast<double>(entry->info.frames) / entry->info.sample_rate : 0.0;
    // 96000 frames at 48000 Hz are 2 seconds and get decoded; exactly 12 seconds still does. A
    // frame count of 0 is decoded whatever its length, and the real count then comes from the
    // samples.
    if (entry->info.frames == 0 || seconds <= Mixer::kDecodeWholeSeconds) {
      samples = decode_sound(entry->bytes);
      entry->info.frames = samples->frames();
      entry->decode_whole = true;
    }
  } catch (const AudioError&) {
    // The cleared info makes length_seconds() throw for this file, and make_stream() hands its
    // bytes to the mixer.
    entry->info = {};
    entry->decode_whole = false;
  }
  std::lock_guard lock(mutex_);
  // Another thread may have stored the same file meanwhile; the first entry stays.
  auto [it, inserted] = cache_.emplace(key, std::move(entry));
  if (inserted && samples) keep_decoded_locked(key, std::move(samples));
  return it->second;
}

// The caller holds mutex_. `lru_` runs from newest to oldest, and each entry stores its own list
// position, which stays valid while other keys come and go.
void SoundCacher::keep_decoded_locked(const std::string& key, std::shared_ptr<const DecodedSound> sound) {
  if (decoded_.count(key)) return;
  const size_t size = sound->samples.size() * sizeof(float);
  lru_.push_front(key);
  decoded_[key] = Decoded{std::move(sound), size, lru_.begin()};
  decoded_total_ += size;
  // The oldest go first; the newest stays even when it alone is over budget.
  while (decoded_total_ > decoded_budget_ && lru_.size() > 1) {
    auto oldest = decoded_.find(lru_.back());
    decoded_total_ -= oldest->second.size;
    decoded_.erase(oldest);
    lru_.pop_back();
  }
}

std::shared_ptr<const DecodedSound> SoundCacher::decoded(const std::string& key, const Entry& entry) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = decoded_.find(key); it != decoded_.end()) {
      // Moves the key to the front without copying it, so the stored position remains correct.
      lru_.splice(lru_.begin(), lru_, it->second.age);
      return it->second.sound;
    }
  }
  auto sound = decode_sound(entry.bytes);
  std::lock_guard lock(mutex_);
  keep_decoded_locked(key, sound);
  // If another thread stored the sound first, this caller still gets its own equal copy.
  return sound;
}

void SoundCacher::preload(const fs::path& path) {
  if (silent()) return;
  auto entry = load(path);
  // load() may have found the entry cached after its samples were dropped; this decodes them
  // again.
  if (entry->decode_whole) decoded(path.string(), *entry);
}

std::shared_ptr<Stream> SoundCacher::make_stream(const fs::path& path) {
  if (silent()) return nullptr;
  auto entry = load(path);
  if (entry->decode_whole) return mixer_->create_stream(decoded(path.string(), *entry));
  return mixer_->create_stream(entry->bytes);
}

std::shared_ptr<Stream> SoundCacher::play(const fs::path& path, double pan, double volume, double pitch) {
  return start(path, StreamSettings{pan, volume, pitch, false});
}

std::shared_ptr<Stream> SoundCacher::start(const fs::path& path, const StreamSettings& settings) {
  auto stream = make_stream(path);
  if (!stream) return nullptr;
  // Only settings that differ from the defaults are touched.
  if (settings.pan != 0.0) stream->set_pan(settings.pan);
  if (settings.volume != 1.0) stream->set_volume(settings.volume);
  // The result is truncated to whole Hz: 44100 at pitch 1.5 gives 66150.
  if (settings.pitch != 1.0) stream->set_frequency(static_cast<int>(stream->frequency() * settings.pitch));
  if (settings.looping) stream->set_looping(true);
  // Played after the settings, so the first frames already use them, and before keep(), since a
  // sweep drops idle streams that have no other holder.
  stream->play();
  keep(stream);
  return stream;
}

void SoundCacher::keep(std::shared_ptr<Stream> stream) {
  if (!stream) return;
  std::lock_guard lock(mutex_);
  release_finished_locked();
  refs_.push_back(std::move(stream));
}

// Streams that have finished and that nobody else holds are dropped, so the
// list does not grow for the whole session.
void SoundCacher::release_finished_locked() {
  // A count of 1 means only this list holds the stream. A finished one that a caller still holds
  // stays, as it may be played again.
  std::erase_if(refs_, [](const std::shared_ptr<Stream>& s) { return !s->is_playing() && s.use_count() == 1; });
}

size_t SoundCacher::kept_streams() {
  std::lock_guard lock(mutex_);
  release_finished_locked();
  return refs_.size();
}

size_t SoundCacher::cached_files() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

size_t SoundCacher::decoded_sounds() const {
  std::lock_guard lock(mutex_);
  return decoded_.size();
}

size_t SoundCacher::decoded_bytes() const {
  std::lock_guard lock(mutex_);
  return decoded_total_;
}

// Does not check silent(), so lengths are available without sound output; it may read and decode
// the file on first use.
double SoundCacher::length_seconds(const fs::path& path) {
  auto entry = load(path);
  if (entry->info.frames == 0 || entry->info.sample_rate == 0) throw AudioError("cannot decode sound " + path.string());
  return static_cast<double>(entry->info.frames) / entry->info.sample_rate;
}

}  // namespace tarvoss::audio
