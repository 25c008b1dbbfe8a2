/*
 * Plays a list of tracks in order by letting the end of each stream trigger the next start.
 * play_next_track_locked() does the work for start(), _play_next_track() and the end callback;
 * track_index_ already points one past the track it started. The mutable state is guarded by the
 * sound manager's mutex, which the _locked methods expect to be held. Files are loaded before that
 * mutex is taken, and the index is read again under it.
 */
#include "core/audio/audio_playlist.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/audio/audio_error.h"
#include "core/audio/sound_manager.h"
#include "core/common/logging.h"

namespace tarvoss::audio {
namespace {

// Whole milliseconds, truncated; the nanosecond of slack keeps sums such as
// 2.0 + 1.2 from losing a millisecond to rounding noise.
int64_t to_milliseconds(double seconds) { return static_cast<int64_t>(std::floor(seconds * 1000.0 + 1e-6)); }

}  // namespace

// A repeats value of 0 means endless, and negative values become 1. The shuffle happens once here,
// so later passes repeat the same order.
AudioPlaylist::AudioPlaylist(SoundManager& sound_manager, std::vector<std::string> tracks, std::string audio_type,
                             bool shuffle, int repeats, bool auto_remove, std::string playlist_id)
    : sound_manager_(sound_manager),
      tracks_(std::move(tracks)),
      audio_type_(std::move(audio_type)),
      shuffle_(shuffle),
      repeats_(repeats == 0 ? 0 : std::max(repeats, 1)),
      auto_remove_(auto_remove),
      playlist_id_(std::move(playlist_id)) {
  if (shuffle_) {
    std::random_device seed;
    std::mt19937 generator(seed());
    std::shuffle(tracks_.begin(), tracks_.end(), generator);
  }
}

void AudioPlaylist::preload_next_track() {
  if (tracks_.empty()) return;
  size_t next = 0;
  {
    std::lock_guard lock(sound_manager_.mutex_);
    // At the end of a pass the index equals the track count, and the next advance wraps, so with
    // three tracks index 3 loads track 0.
    next = track_index_ < tracks_.size() ? track_index_ : 0;
  }
  sound_manager_.preload(tracks_[next]);
}

void AudioPlaylist::preload_all_tracks() {
  for (const std::string& track : tracks_) sound_manager_.learn_length(track);
}

// Neither the index nor the pass count is reset: after stop() the list goes on with the track
// after the one last started.
bool AudioPlaylist::start() {
  preload_next_track();
  std::lock_guard lock(sound_manager_.mutex_);
  is_active_ = true;
  return play_next_track_locked();
}

bool AudioPlaylist::_play_next_track() {
  preload_next_track();
  std::lock_guard lock(sound_manager_.mutex_);
  return play_next_track_locked();
}

void AudioPlaylist::_on_track_end_callback() {
  // Keeps this playlist alive through an advance that removes it from the map.
  auto self = shared_from_this();
  // The next file is read on this (the notification) thread before the lock
  // is taken, so the user-interface thread never waits for it.
  if (!is_active()) return;
  // stop() may run while the file loads, which is why is_active_ is tested again once the lock is
  // held.
  preload_next_track();
  std::lock_guard lock(sound_manager_.mutex_);
  if (is_active_ && !tracks_.empty()) play_next_track_locked();
}

// Returns true when there was nothing to start: an inactive or empty list, or one that has just
// finished, is no failure.
bool AudioPlaylist::play_next_track_locked() {
  if (!is_active_ || tracks_.empty()) return true;
  if (track_index_ >= tracks_.size()) {
    track_index_ = 0;
    ++current_repeat_;
    // current_repeat_ counts passes from 1. With repeats_ 2, the first wrap makes it 2 and play
    // goes on; the second makes it 3 and the list stops.
    if (repeats_ != 0 && current_repeat_ > repeats_) {
      stop_locked();
      if (auto_remove_ && !playlist_id_.empty()) sound_manager_.remove_playlist_locked(playlist_id_);
      return true;
    }
  }
  // A replaced stream may still be playing; its end must not advance the list a second time.
  if (has_sync_ && current_stream_) current_stream_->clear_end_callback();
  has_sync_ = false;

  const std::string& track = tracks_[track_index_];
  bool started = true;
  if (audio_type_ == "music") {
    // Always from the beginning, without looping, even when the same name is
    // the current music.
    current_stream_ = sound_manager_.start_music_locked(track, false);
  } else {
    current_stream_.reset();
    try {
      current_stream_ = sound_manager_.sound_cacher_.make_stream(sound_manager_.sound_path(track));
    } catch (const std::exception& e) {
      logging::error("Failed to play playlist track " + track + ": " + e.what());
      started = false;
    }
  }
  if (current_stream_) {
    // The playlist owns the stream and the stream holds this callback, so a shared pointer here
    // would be a cycle that keeps both alive.
    std::weak_ptr<AudioPlaylist> weak = weak_from_this();
    current_stream_->set_end_callback([weak] {
      if (auto playlist = weak.lock()) playlist->_on_track_end_callback();
    });
    has_sync_ = true;
    // Music was already started by start_music_locked(); a sound starts only now, with its
    // callback in place, so even a very short one reports its end.
    if (audio_type_ == "sound") {
      try {
        current_stream_->play();
        sound_manager_.sound_cacher_.keep(current_stream_);
      } catch (const std::exception& e) {
        logging::error("Failed to play playlist track " + track + ": " + e.what());
        started = false;
      }
    }
  }
  // Moves on after a failure too, so the next advance tries the following track, not the broken
  // one again.
  ++track_index_;
  return started;
}

void AudioPlaylist::stop() {
  std::lock_guard lock(sound_manager_.mutex_);
  stop_locked();
}

// Keeps current_stream_ and the index, so the stream can still be queried and a later start()
// knows where to go on.
void AudioPlaylist::stop_locked() {
  is_active_ = false;
  if (has_sync_ && current_stream_) current_stream_->clear_end_callback();
  has_sync_ = false;
}

// Silent mode and unreadable files count as zero, so one bad track does not make a whole duration
// query fail.
double AudioPlaylist::track_duration_locked(size_t index) {
  if (sound_manager_.silent()) return 0.0;
  try {
    return sound_manager_.sound_cacher_.length_seconds(sound_manager_.sound_path(tracks_.at(index)));
  } catch (const std::exception& e) {
    logging::error("Failed to read the length of " + tracks_.at(index) + ": " + e.what());
    return 0.0;
  }
}

// Covers one pass through the list, whatever the number of repeats.
std::optional<int64_t> AudioPlaylist::get_total_duration() {
  preload_all_tracks();
  std::lock_guard lock(sound_manager_.mutex_);
  double seconds = 0.0;
  for (size_t i = 0; i < tracks_.size(); ++i) seconds += track_duration_locked(i);
  return to_milliseconds(seconds);
}

// Time within the current pass only. With index 2, a first track of 60 s and the second at 5 s,
// the result is 65000.
int64_t AudioPlaylist::get_elapsed_duration() {
  preload_all_tracks();
  std::lock_guard lock(sound_manager_.mutex_);
  if (!is_active_) return 0;
  const size_t current = track_index_ == 0 ? 0 : track_index_ - 1;
  double seconds = 0.0;
  for (size_t i = 0; i < current && i < tracks_.size(); ++i) seconds += track_duration_locked(i);
  if (current_stream_) seconds += current_stream_->position_seconds();
  return to_milliseconds(seconds);
}

int64_t AudioPlaylist::get_remaining_duration() {
  preload_all_tracks();
  std::lock_guard lock(sound_manager_.mutex_);
  if (!is_active_ || tracks_.empty()) return 0;
  const size_t current = track_index_ == 0 ? 0 : track_index_ - 1;
  double seconds = 0.0;
  if (current_stream_) {
    // Clamped because the stream's position can pass the stored length, or that length may be 0
    // after a failed lookup.
    seconds += std::max(0.0, track_duration_locked(current) - current_stream_->position_seconds());
  }
  for (size_t i = current + 1; i < tracks_.size(); ++i) seconds += track_duration_locked(i);
  return to_milliseconds(seconds);
}

bool AudioPlaylist::is_active() const {
  std::lock_guard lock(sound_manager_.mutex_);
  return is_active_;
}

int AudioPlaylist::current_repeat() const {
  std::lock_guard lock(sound_manager_.mutex_);
  return current_repeat_;
}

// Index of the track to start next; while the last track plays it equals the track count.
int AudioPlaylist::track_index() const {
  std::lock_guard lock(sound_manager_.mutex_);
  return static_cast<int>(track_index_);
}

std::shared_ptr<Stream> AudioPlaylist::current_stream() const {
  std::lock_guard lock(sound_manager_.mutex_);
  return current_stream_;
}

}  // namespace tarvoss::audio
