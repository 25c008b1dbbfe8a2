#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/audio_output.h"
#include "core/audio/audio_playlist.h"
#include "core/audio/sound_cacher.h"
#include "core/audio/sound_player.h"

namespace tarvoss::audio {


struct PlaylistOptions {
  std::string audio_type = "music";  // "music" or "sound"
  bool shuffle = false;
  int repeats = 1;  // 0 plays without end
  bool auto_start = true;
  bool auto_remove = true;
};

// The streams of the current ambience, for inspection.
struct AmbienceState {
  std::shared_ptr<Stream> intro, loop, outro;
  bool running = false;  // its sequence thread has not finished
};

// All game audio of the main window: one-shot sounds, the menu sounds, one
// music track with fades, one three-stage ambience and the playlists. Called
// from the UI thread; playlists also advance from the mixer's notification
// thread. One lock guards the mutable fields and is never held while a
// thread sleeps or waits. The destructor stops and joins every thread it
// started.
//
// The UI thread never reads or decodes a file: play_sound and the menu
// sounds start at once from memory when the sound is loaded, and otherwise
// hand it to a loading thread, which starts it once loaded, unless that is
// more than kLateSoundLimit after the request (a late cue would mislead; it
// is skipped). music, add_playlist and start_playlist hand their first
// track to a second loading thread (so a long track's opening does not hold
// up sounds); the music's name is current at once, its stream once loaded.
class SoundManager : public SoundPlayer {
 public:
  // A one-shot sound whose file loads later than this after its request is
  // not played.
  static constexpr std::chrono::milliseconds kLateSoundLimit{250};

  // An empty mixer runs in silent mode.
  explicit SoundManager(std::shared_ptr<Mixer> mixer = audio_output_mixer(),
                        std::filesystem::path sounds_folder = "sounds");
  ~SoundManager() override;
  SoundManager(const SoundManager&) = delete;
  SoundManager& operator=(const SoundManager&) = delete;

  // One-shot sound by name, loaded on the calling thread if need be; empty
  // on any failure (never throws).
  std::shared_ptr<Stream> play(const std::string& sound_name, double volume = 1.0, double pan = 0.0,
                               double pitch = 1.0);
  // The same without reading on the calling thread (see above): false when
  // the name is refused or no such file exists, or in silent mode.
  bool play_sound(const std::string& sound_name, double volume = 1.0, double pan = 0.0,
                  double pitch = 1.0) override;
  // Waits until every load handed to the loading threads so far is done
  // (and its sound, music or track started).
  void wait_for_loads();
  // One-shot sounds skipped because their file loaded too late.
  size_t late_sounds_skipped() const { return late_skipped_.load(); }
  void play_menuclick() override;
  void play_menuenter() override;
  void set_menuclick_sound(const std::string& name);
  void set_menuenter_sound(const std::string& name);

  // Music.
  void music(const std::string& music_name, bool looping = true, bool fade_out_old = true);
  void stop_music(bool fade = true);
  void set_music_volume(double volume);
  double music_volume() const { return music_volume_.load(); }
  std::shared_ptr<Stream> current_music() const;
  std::optional<std::string> current_music_name() const;

  // Ambience: an optional intro, a loop until stopped, an optional outro
  // (absent or empty names skip a stage).
  void ambience(const std::optional<std::string>& intro_name, const std::string& loop_name,
                const std::optional<std::string>& outro_name);
  void stop_ambience(bool force = false);
  void set_ambience_volume(double volume);
  double ambience_volume() const { return ambience_volume_.load(); }
  AmbienceState ambience_state() const;

  // Playlists. add_playlist returns false when a sound playlist's first track
  // could not start; that playlist is not kept.
  bool add_playlist(const std::string& playlist_id, const std::vector<std::string>& tracks,
                    const PlaylistOptions& options = {});
  void remove_playlist(const std::string& playlist_id);
  void remove_all_playlists();
  std::shared_ptr<AudioPlaylist> get_playlist(const std::string& playlist_id) const;
  // Starts an inactive playlist (from its current track); false for an
  // unknown id or one already playing.
  bool start_playlist(const std::string& playlist_id);

  SoundCacher& sound_cacher() { return sound_cacher_; }
  const std::filesystem::path& sounds_folder() const { return sounds_folder_; }
  bool silent() const { return sound_cacher_.silent(); }
  // Threads started and not yet finished (fades and ambience sequences).
  size_t running_threads();

 private:
  friend class AudioPlaylist;
  struct AmbienceSequence;

  // Joins the sounds folder and a name, refusing names that leave it.
  std::filesystem::path sound_path(const std::string& name) const;  // throws AudioError
  // Reads and decodes a sound into the cache without holding the lock, so the
  // start that follows under the lock finds it ready. Failures are left to it.
  void preload(const std::string& name);
  // Learns the file's length if it is not known yet: a long file is only
  // opened (an MP3 decoded through once to count it); a short one is loaded
  // into the cache, read and decoded, as its first play would.
  void learn_length(const std::string& name);
  std::shared_ptr<Stream> start_music_locked(const std::string& name, bool looping);
  void remove_playlist_locked(const std::string& playlist_id);
  // Starts the playlist's next track on the track loader, unless it was
  // stopped, or started again, meanwhile.
  void start_first_track(const std::shared_ptr<AudioPlaylist>& playlist);
  void stop_ambience_sequence(const std::shared_ptr<AmbienceSequence>& sequence, bool force);
  void run_ambience(const std::shared_ptr<AmbienceSequence>& sequence, const std::string& intro,
                    const std::string& loop, const std::string& outro);
  void fade_out(std::shared_ptr<Stream> stream);
  void launch(std::function<void()> body);
  // Sleeps up to `duration`; true when the manager is shutting down.
  bool wait_for_shutdown(std::chrono::milliseconds duration);

  // One loading thread and its queue; jobs run in order.
  class Loader {
   public:
    ~Loader();
    void post(std::function<void()> job);
    void wait_idle();
    void stop();  // drops what is queued, joins the thread

   private:
    void run();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    uint64_t posted_ = 0, done_ = 0;
    bool quit_ = false;
    std::thread thread_;
  };
  void play_loaded_sound(const std::string& name, double volume, double pan, double pitch,
                         std::chrono::steady_clock::time_point asked);

  std::shared_ptr<Mixer> mixer_;
  SoundCacher sound_cacher_;
  const std::filesystem::path sounds_folder_;
  const bool report_sounds_;

  mutable std::mutex mutex_;
  std::string menuclick_sound_ = "menuclick.ogg";
  std::string menuenter_sound_ = "menuenter.ogg";
  std::atomic<double> music_volume_{0.2};
  std::shared_ptr<Stream> current_music_;
  std::optional<std::string> current_music_name_;
  // A music handed to the loader and not started yet; each start or stop
  // moves music_turn_ on, so a load that was overtaken starts nothing.
  bool music_pending_ = false;
  uint64_t music_turn_ = 0;
  std::atomic<size_t> late_skipped_{0};
  std::atomic<double> ambience_volume_{0.3};
  std::shared_ptr<AmbienceSequence> ambience_;
  std::map<std::string, std::shared_ptr<AudioPlaylist>> playlists_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::condition_variable shutdown_cv_;
  bool shutting_down_ = false;
  std::vector<Worker> workers_;
  // Last, so they stop first: their jobs use everything above.
  Loader sound_loader_;
  Loader track_loader_;
};

}  // namespace tarvoss::audio
