#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/mixer.h"

namespace tarvoss::audio {

class SoundManager;

// A list of sound names played one after another, as music or as plain
// sounds, optionally shuffled once and repeated. Each track's end
// notification starts the next one. Owned by the SoundManager's map (shared,
// so a playlist removing itself at its end stays valid until its advance
// returns); every operation runs under the manager's lock.
class AudioPlaylist : public std::enable_shared_from_this<AudioPlaylist> {
 public:
  AudioPlaylist(SoundManager& sound_manager, std::vector<std::string> tracks, std::string audio_type,
                bool shuffle, int repeats, bool auto_remove, std::string playlist_id);

  // Makes the playlist active and starts its next track (the server's
  // start_playlist). False when the first track of a sound playlist failed.
  bool start();
  bool _play_next_track();
  // Stops advancing; the track now playing plays to its end.
  void stop();
  std::optional<int64_t> get_total_duration();  // milliseconds
  int64_t get_elapsed_duration();
  int64_t get_remaining_duration();
  void _on_track_end_callback();

  const std::vector<std::string>& tracks() const { return tracks_; }
  const std::string& audio_type() const { return audio_type_; }
  const std::string& playlist_id() const { return playlist_id_; }
  bool shuffle() const { return shuffle_; }
  int repeats() const { return repeats_; }
  bool auto_remove() const { return auto_remove_; }
  bool is_active() const;
  int current_repeat() const;
  int track_index() const;
  std::shared_ptr<Stream> current_stream() const;

 private:
  friend class SoundManager;
  // Reads and decodes the track that plays next, without the manager's lock,
  // so that starting it under the lock does not wait for the disk.
  void preload_next_track();
  // Learns every track's length (the duration queries read them all).
  void preload_all_tracks();
  // With the manager's lock held. False only when a sound track failed.
  bool play_next_track_locked();
  void stop_locked();
  double track_duration_locked(size_t index);

  SoundManager& sound_manager_;
  std::vector<std::string> tracks_;  // never changes after construction
  const std::string audio_type_;
  const bool shuffle_;
  const int repeats_;
  const bool auto_remove_;
  const std::string playlist_id_;
  int current_repeat_ = 1;
  size_t track_index_ = 0;
  size_t first_track_index_ = 0;  // where the latest start began
  bool is_active_ = false;
  std::shared_ptr<Stream> current_stream_;
  bool has_sync_ = false;
};

}  // namespace tarvoss::audio
