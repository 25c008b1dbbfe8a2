#include "core/audio/sound_cacher.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/audio/audio_error.h"

namespace tarvoss::audio {
namespace fs = std::filesystem;

SoundCacher::SoundCacher(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

SoundCacher::~SoundCacher() {
  for (const auto& stream : refs_) stream->stop();
}

std::shared_ptr<const SoundCacher::Entry> SoundCacher::load(const fs::path& path) {
  const std::string key = path.string();
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw AudioError("no sound file " + key);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AudioError("cannot open sound file " + key);
  auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw AudioError("cannot read sound file " + key);
  disk_reads_.fetch_add(1);

  auto entry = std::make_shared<Entry>();
  entry->bytes = std::move(bytes);
  // Short sounds are decoded once here, so each later play only points a new
  // stream at the samples. A file that does not decode keeps its bytes; the
  // stream creation reports the error.
  try {
    entry->info = probe_sound(entry->bytes);
    const double seconds = entry->info.frames > 0 ? static_cast<double>(entry->info.frames) / entry->info.sample_rate : 0.0;
    if (entry->info.frames == 0 || seconds <= Mixer::kDecodeWholeSeconds) {
      entry->decoded = decode_sound(entry->bytes);
      entry->info.frames = entry->decoded->frames();
    }
  } catch (const AudioError&) {
    entry->info = {};
  }
  std::lock_guard lock(mutex_);
  // Another thread may have stored the same file meanwhile; the first entry stays.
  auto [it, inserted] = cache_.emplace(key, std::move(entry));
  return it->second;
}

std::shared_ptr<Stream> SoundCacher::make_stream(const fs::path& path) {
  if (silent()) return nullptr;
  auto entry = load(path);
  if (entry->decoded) return mixer_->create_stream(entry->decoded);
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
  if (settings.pitch != 1.0) stream->set_frequency(static_cast<int>(stream->frequency() * settings.pitch));
  if (settings.looping) stream->set_looping(true);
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

double SoundCacher::length_seconds(const fs::path& path) {
  auto entry = load(path);
  if (entry->info.frames == 0 || entry->info.sample_rate == 0) throw AudioError("cannot decode sound " + path.string());
  return static_cast<double>(entry->info.frames) / entry->info.sample_rate;
}

}  // namespace tarvoss::audio
