#include "core/audio/sound_cacher.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/audio/audio_error.h"

namespace tarvoss::audio {
namespace fs = std::filesystem;

namespace {
// What an entry costs besides its file bytes (its key, lengths and links).
constexpr size_t kEntryOverhead = 256;
}  // namespace

SoundCacher::SoundCacher(std::shared_ptr<Mixer> mixer, size_t decoded_budget, size_t file_budget)
    : mixer_(std::move(mixer)), decoded_budget_(decoded_budget), file_budget_(file_budget) {}

// Stops kept streams even if a caller still holds them. It takes no lock, so no other thread may
// be using the cacher by now.
SoundCacher::~SoundCacher() {
  for (const auto& stream : refs_) stream->stop();
}

void SoundCacher::set_load_observer(LoadObserver observer) {
  std::lock_guard lock(mutex_);
  load_observer_ = std::move(observer);
}

std::shared_ptr<const SoundCacher::Entry> SoundCacher::load(const fs::path& path) {
  const std::string key = path.string();
  LoadObserver observer;
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) {
      files_lru_.splice(files_lru_.begin(), files_lru_, it->second.age);
      return it->second.entry;
    }
    observer = load_observer_;
  }
  if (observer) observer(path);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw AudioError("no sound file " + key);

  auto entry = std::make_shared<Entry>();
  std::shared_ptr<const DecodedSound> samples;
  // The header tells a long file, which streams from disk and is never held,
  // from a short sound, which is read and decoded whole. A file that does not
  // decode keeps no bytes: its stream creation reports the error.
  bool is_long = false;
  bool decodes = true;
  try {
    SoundReader reader(path);
    entry->info = reader.info();
    const SoundInfo& info = entry->info;
    is_long = info.frames > 0 && static_cast<double>(info.frames) / info.sample_rate > Mixer::kDecodeWholeSeconds;
    if (is_long && !info.exact_length) {
      // An MP3's header guesses; the length that plays is what decodes (a
      // ten-minute file decodes in about a quarter of a second).
      entry->info.frames = count_frames(reader);
      entry->info.exact_length = true;
    }
  } catch (const AudioError&) {
    decodes = false;
    entry->info = {};
  }
  if (decodes && !is_long) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AudioError("cannot open sound file " + key);
    auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw AudioError("cannot read sound file " + key);
    // Short sounds are decoded here, so each later play only points a new
    // stream at the samples.
    try {
      samples = decode_sound(bytes);
      entry->info.frames = samples->frames();
      entry->info.exact_length = true;
      entry->decode_whole = true;
      entry->bytes = std::move(bytes);
    } catch (const AudioError&) {
      entry->info = {};
    }
  }
  disk_reads_.fetch_add(1);

  std::lock_guard lock(mutex_);
  // Another thread may have stored the same file meanwhile; the first entry stays.
  if (auto it = cache_.find(key); it != cache_.end()) return it->second.entry;
  remember_length_locked(key, entry->info);
  keep_file_locked(key, entry);
  if (samples) keep_decoded_locked(key, std::move(samples));
  return entry;
}

void SoundCacher::remember_length_locked(const std::string& key, const SoundInfo& info) {
  if (info.frames == 0 || info.sample_rate == 0 || lengths_.count(key)) return;
  lengths_[key] = static_cast<double>(info.frames) / info.sample_rate;
  length_order_.push_back(key);
  if (length_order_.size() > kMaxLengths) {
    lengths_.erase(length_order_.front());
    length_order_.pop_front();
  }
}

void SoundCacher::keep_file_locked(const std::string& key, std::shared_ptr<const Entry> entry) {
  const size_t size = kEntryOverhead + (entry->bytes ? entry->bytes->size() : 0);
  files_lru_.push_front(key);
  cache_[key] = File{std::move(entry), size, files_lru_.begin()};
  file_total_ += size;
  // The oldest go first; the newest stays even when it alone is over budget.
  while ((file_total_ > file_budget_ || cache_.size() > kMaxFiles) && files_lru_.size() > 1) {
    auto oldest = cache_.find(files_lru_.back());
    file_total_ -= oldest->second.size;
    cache_.erase(oldest);
    files_lru_.pop_back();
  }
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
  if (entry->info.frames == 0) throw AudioError("cannot decode sound " + path.string());
  return mixer_->create_file_stream(path, entry->info.frames);
}

bool SoundCacher::ready(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return decoded_.count(path.string()) > 0;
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

size_t SoundCacher::file_bytes() const {
  std::lock_guard lock(mutex_);
  return file_total_;
}

size_t SoundCacher::decoded_sounds() const {
  std::lock_guard lock(mutex_);
  return decoded_.size();
}

size_t SoundCacher::decoded_bytes() const {
  std::lock_guard lock(mutex_);
  return decoded_total_;
}

double SoundCacher::length_seconds(const fs::path& path) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = lengths_.find(path.string()); it != lengths_.end()) return it->second;
  }
  auto entry = load(path);
  if (entry->info.frames == 0 || entry->info.sample_rate == 0) throw AudioError("cannot decode sound " + path.string());
  return static_cast<double>(entry->info.frames) / entry->info.sample_rate;
}

}  // namespace tarvoss::audio
