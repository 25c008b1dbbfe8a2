/*
 * Plays one-shot sounds, one music track, one staged ambience and any number of playlists through
 * a shared sound cache. Opening and decoding is mostly pushed to two loader queues, each run in
 * order by one thread, while fades and ambience sequences get worker threads of their own. Since a
 * load finishes later than it was asked for, its job checks again under the lock that it is still
 * wanted before it starts anything. `mutex_` guards the music, the playlists and the current
 * ambience pointer; each ambience sequence has its own mutex, and the two are not held together
 * here.
 */
#include "core/audio/sound_manager.h"

#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "core/audio/audio_error.h"
#include "core/audio/audio_playlist.h"
#include "core/audio/sound_paths.h"
#include "core/common/logging.h"

namespace tarvoss::audio {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr auto kAmbiencePoll = 100ms;
constexpr auto kFadeStep = 50ms;
constexpr int kFadeSteps = 20;
}  // namespace

// One ambience sequence: its own stop request and streams, shared between
// its thread and the UI thread; a replaced sequence never touches the new one.
struct SoundManager::AmbienceSequence {
  std::mutex mutex;
  std::condition_variable cv;
  // Set by a stop of either kind; `forced` is set only together with it, so testing this flag
  // alone covers both.
  bool stop_requested = false;
  bool forced = false;
  bool finished = false;
  // At most one of these is set at a time: each stage is cleared under the mutex before the next
  // one starts.
  std::shared_ptr<Stream> intro, loop, outro;
};

// Members are initialised in the order they are declared, so `mixer_` has to be declared before
// `sound_cacher_`: the copy must be taken before the pointer is moved on. For the report the
// variable only has to exist; its value is not looked at.
SoundManager::SoundManager(std::shared_ptr<Mixer> mixer, fs::path sounds_folder)
    : mixer_(mixer), sound_cacher_(std::move(mixer)), sounds_folder_(std::move(sounds_folder)),
      report_sounds_(std::getenv("TARVOSS_SOUND_REPORT") != nullptr) {}

// The order matters. The loaders stop first, so no queued job can start a stream or a playlist
// afterwards; then fades and ambience are told to end, and only then are their threads joined.
// Jobs and workers capture a bare `this`, which stays valid because of these joins.
SoundManager::~SoundManager() {
  // Loads still queued are dropped; one running is waited for.
  sound_loader_.stop();
  track_loader_.stop();
  {
    // The flag changes under the mutex that `wait_for_shutdown` waits with, so a fade cannot test
    // it, miss the notification and then sleep on.
    std::lock_guard lock(threads_mutex_);
    shutting_down_ = true;
  }
  shutdown_cv_.notify_all();
  // Forced, because a plain stop would let an outro play and the join below would wait until it
  // ended.
  stop_ambience(true);
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, playlist] : playlists_) playlist->stop_locked();
  }
  // An advance that took its callback before the stop may still be running;
  // it needs this manager until it returns.
  if (mixer_) mixer_->wait_for_notifications();
  std::vector<Worker> workers;
  {
    // The list is taken out so the joins run without the mutex: a fading worker needs
    // `threads_mutex_` to return from its wait, and joining it with the mutex held would never
    // finish.
    std::lock_guard lock(threads_mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
}

fs::path SoundManager::sound_path(const std::string& name) const {
  auto path = resolve_sound_path(sounds_folder_, name);
  if (!path) throw AudioError("sound name refused: " + name);
  return *path;
}

// ---------------------------------------------------------------- one-shot sounds

std::shared_ptr<Stream> SoundManager::play(const std::string& sound_name, double volume, double pan, double pitch) {
  try {
    // The cache takes pan before volume, the reverse of this method's order. All are doubles, so a
    // swap would compile unnoticed.
    auto stream = sound_cacher_.play(sound_path(sound_name), pan, volume, pitch);
    if (stream && report_sounds_) {
      // TARVOSS_SOUND_REPORT: one line per started sound, with the mixer's
      // peak so far, so a run without speakers can show what was heard.
      std::fprintf(stderr, "sound played %s (mixer peak so far %.3f)\n", sound_name.c_str(),
                   mixer_ ? static_cast<double>(mixer_->peak_level()) : 0.0);
    }
    return stream;
  } catch (const std::exception&) {
    return nullptr;  // a missing sound is silence, by design
  }
}

// True means the sound was started or queued, not that it was heard: a queued one can still fail
// to decode or be skipped as late.
bool SoundManager::play_sound(const std::string& sound_name, double volume, double pan, double pitch) {
  if (silent()) return false;
  fs::path path;
  try {
    path = sound_path(sound_name);
  } catch (const std::exception&) {
    return false;
  }
  // Samples already in memory start on the caller's thread. Long files are never kept decoded, so
  // they take the queue each time. Should the samples be dropped between this check and the play,
  // the play decodes them itself.
  if (sound_cacher_.ready(path)) return play(sound_name, volume, pan, pitch) != nullptr;
  // Only the file's entry in its folder is looked up here, never its bytes.
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  // Taken before queueing, so time spent waiting behind other loads counts towards the lateness
  // limit.
  const auto asked = std::chrono::steady_clock::now();
  sound_loader_.post([this, sound_name, volume, pan, pitch, asked] {
    play_loaded_sound(sound_name, volume, pan, pitch, asked);
  });
  return true;
}

void SoundManager::play_loaded_sound(const std::string& name, double volume, double pan, double pitch,
                                     std::chrono::steady_clock::time_point asked) {
  // Loads first and measures afterwards, so the check sees the whole delay. A skipped sound stays
  // in the cache, where a later request can find it. A failed load is swallowed here and fails
  // again in `play`, which returns null.
  preload(name);
  if (std::chrono::steady_clock::now() - asked > kLateSoundLimit) {
    late_skipped_.fetch_add(1);
    logging::debug("Sound skipped, loaded too late to be heard in time: " + name);
    return;
  }
  play(name, volume, pan, pitch);
}

void SoundManager::wait_for_loads() {
  // Each wait covers the jobs posted to that loader before its own call begins, so track jobs
  // posted during the first wait are still included.
  sound_loader_.wait_idle();
  track_loader_.wait_idle();
}

void SoundManager::play_menuclick() {
  std::string name;
  {
    // The name is copied so that the lock is not held while a sound starts and a setter on another
    // thread cannot change the string in use.
    std::lock_guard lock(mutex_);
    name = menuclick_sound_;
  }
  SoundManager::play_sound(name, 0.5);  // this class's own, not an override's
}

void SoundManager::play_menuenter() {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    name = menuenter_sound_;
  }
  SoundManager::play_sound(name, 0.5);  // this class's own, not an override's
}

void SoundManager::set_menuclick_sound(const std::string& name) {
  std::lock_guard lock(mutex_);
  menuclick_sound_ = name;
}

void SoundManager::set_menuenter_sound(const std::string& name) {
  std::lock_guard lock(mutex_);
  menuenter_sound_ = name;
}

// ---------------------------------------------------------------- music

void SoundManager::music(const std::string& music_name, bool looping, bool /*fade_out_old*/) {
  uint64_t turn = 0;
  {
    std::lock_guard lock(mutex_);
    // Asking again for the track that is playing or still loading leaves it alone, looping flag
    // included.
    if ((current_music_ || music_pending_) && current_music_name_ == music_name) return;
    // Changing the track always cuts the old one off; only stop_music fades.
    if (current_music_) current_music_->stop();
    current_music_.reset();
    current_music_name_ = music_name;
    music_pending_ = true;
    // The turn number tells a late load whether it is still wanted. If track A gets turn 5 and B
    // gets 6 while A loads, A's job finds 6 instead of 5 and does nothing; B's job matches and
    // starts.
    turn = ++music_turn_;
  }
  // The file is opened (and a first play of a short one read and decoded) on
  // the loading thread, never under the lock.
  track_loader_.post([this, music_name, looping, turn] {
    preload(music_name);
    std::lock_guard lock(mutex_);
    if (music_turn_ == turn) start_music_locked(music_name, looping);
  });
}

void SoundManager::preload(const std::string& name) {
  if (silent()) return;
  try {
    sound_cacher_.preload(sound_path(name));
  } catch (const std::exception&) {
    // The start that follows reports it.
  }
}

// The result is dropped on purpose: the call makes the cache remember the length, so a later
// duration query need not open the file.
void SoundManager::learn_length(const std::string& name) {
  if (silent()) return;
  try {
    sound_cacher_.length_seconds(sound_path(name));
  } catch (const std::exception&) {
    // The duration query that follows reports it.
  }
}

// The caller holds `mutex_`. Raising the turn cancels any music load still under way. The old
// stream and name are cleared before the attempt, so a failure leaves no music set and the same
// name can be requested again.
std::shared_ptr<Stream> SoundManager::start_music_locked(const std::string& name, bool looping) {
  ++music_turn_;
  music_pending_ = false;
  if (current_music_) current_music_->stop();
  current_music_.reset();
  current_music_name_.reset();
  try {
    auto stream = sound_cacher_.start(sound_path(name), StreamSettings{0.0, music_volume_.load(), 1.0, looping});
    current_music_ = stream;
    current_music_name_ = name;
    return stream;
  } catch (const std::exception& e) {
    logging::error("Failed to play music " + name + ": " + e.what());
    return nullptr;
  }
}

void SoundManager::stop_music(bool fade) {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    if (!current_music_ && !music_pending_) return;
    // Also needed when nothing plays yet: a load under way then finds another turn number and does
    // not start its track after the stop.
    ++music_turn_;
    music_pending_ = false;
    // The stream leaves the manager here, so a new track may start while the old one fades, and
    // `set_music_volume` no longer touches the fading one.
    stream = std::move(current_music_);
    current_music_.reset();
    current_music_name_.reset();
  }
  if (!stream) return;
  if (fade) {
    fade_out(std::move(stream));
  } else {
    stream->stop();
  }
}

void SoundManager::fade_out(std::shared_ptr<Stream> stream) {
  launch([this, stream = std::move(stream)] {
    const double start = stream->volume();
    for (int i = kFadeSteps; i >= 0; --i) {
      // The multiplication comes first and is done in doubles, so the steps are not lost to
      // integer division: from 0.8, step 10 gives 0.8 * 10 / 20 = 0.4.
      stream->set_volume(start * i / kFadeSteps);
      // On shutdown the fade is cut short and the stream stopped at once, so the destructor waits
      // for no full fade.
      if (wait_for_shutdown(kFadeStep)) break;
    }
    stream->stop();
  });
}

void SoundManager::set_music_volume(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  std::lock_guard lock(mutex_);
  // Stored under the same lock that `start_music_locked` runs under, so a track being started
  // either reads the new value or is already in `current_music_` for the next line.
  music_volume_.store(volume);
  if (current_music_) current_music_->set_volume(volume);
}

std::shared_ptr<Stream> SoundManager::current_music() const {
  std::lock_guard lock(mutex_);
  return current_music_;
}

// Holds the requested name from the moment of the request, so it can name a track that is still
// loading while `current_music` is empty.
std::optional<std::string> SoundManager::current_music_name() const {
  std::lock_guard lock(mutex_);
  return current_music_name_;
}

// ---------------------------------------------------------------- ambience

void SoundManager::ambience(const std::optional<std::string>& intro_name, const std::string& loop_name,
                            const std::optional<std::string>& outro_name) {
  stop_ambience(true);
  auto sequence = std::make_shared<AmbienceSequence>();
  {
    std::lock_guard lock(mutex_);
    // Published before the thread starts, so a stop that comes right after this call reaches the
    // sequence, whose first stage then refuses to start.
    ambience_ = sequence;
  }
  launch([this, sequence, intro = intro_name.value_or(""), loop = loop_name, outro = outro_name.value_or("")] {
    run_ambience(sequence, intro, loop, outro);
    // The streams are dropped and the end is marked in one locked step, so `ambience_state` never
    // reports a finished sequence that still has streams.
    std::lock_guard lock(sequence->mutex);
    sequence->intro.reset();
    sequence->loop.reset();
    sequence->outro.reset();
    sequence->finished = true;
  });
}

void SoundManager::stop_ambience(bool force) {
  std::shared_ptr<AmbienceSequence> sequence;
  {
    std::lock_guard lock(mutex_);
    sequence = ambience_;
  }
  if (sequence) stop_ambience_sequence(sequence, force);
}

// A plain stop only raises the flag, and the effect depends on the stage: an intro plays out with
// no loop or outro after it, a loop is cut and the outro follows, an outro is left alone. A forced
// stop silences the held stage here. As stages are started under this same mutex, none can slip in
// afterwards.
void SoundManager::stop_ambience_sequence(const std::shared_ptr<AmbienceSequence>& sequence, bool force) {
  std::lock_guard lock(sequence->mutex);
  sequence->stop_requested = true;
  if (force) {
    sequence->forced = true;
    for (auto* stage : {&sequence->intro, &sequence->loop, &sequence->outro}) {
      if (*stage) (*stage)->stop();
      stage->reset();
    }
  }
  sequence->cv.notify_all();
}

// Waits while `stream` plays; returns false as soon as `stop` holds. The
// stream's end callback wakes the wait, the poll is a safety net.
namespace {
// A template, so that this free function can take the nested sequence type without naming it.
// `stop` is called with the sequence's mutex held and may read its flags directly. It is tested
// before the stream, so a stop wins when both have happened.
template <typename Sequence, typename Stop>
bool wait_while_playing(Sequence& sequence, const std::shared_ptr<Stream>& stream, Stop stop) {
  std::unique_lock lock(sequence.mutex);
  while (!stop()) {
    if (!stream->is_playing()) return true;
    sequence.cv.wait_for(lock, kAmbiencePoll);
  }
  return false;
}
}  // namespace

void SoundManager::run_ambience(const std::shared_ptr<AmbienceSequence>& sequence, const std::string& intro,
                                const std::string& loop, const std::string& outro) {
  if (silent()) return;
  auto& seq = *sequence;
  // Weak, because the sequence holds the stream and the stream holds the callback: a strong
  // pointer would close a cycle.
  std::weak_ptr<AmbienceSequence> weak = sequence;
  auto wake_on_end = [weak] {
    if (auto s = weak.lock()) {
      // Taking the mutex keeps the wake from falling between the waiter's look at the stream and
      // its sleep, where it would be lost.
      std::lock_guard lock(s->mutex);
      s->cv.notify_all();
    }
  };
  // Starts one stage and holds it as the sequence's stream, unless the
  // sequence was told to stop first. The volume is read under the sequence's
  // lock, so a concurrent set_ambience_volume reaches the stream either way.
  using Stage = std::shared_ptr<Stream> AmbienceSequence::*;
  auto start_stage = [&](Stage stage, const std::string& name, bool looping, bool only_forced) {
    auto stream = sound_cacher_.make_stream(sound_path(name));
    stream->set_looping(looping);
    stream->set_end_callback(wake_on_end);
    {
      std::lock_guard lock(seq.mutex);
      // The outro passes `only_forced`, since `stop_requested` is already true whenever it is
      // reached. The check, the assignment and the play share one lock, so a forced stop comes
      // either before all of them or after.
      if (only_forced ? seq.forced : seq.stop_requested) return std::shared_ptr<Stream>();
      stream->set_volume(ambience_volume_.load());
      seq.*stage = stream;
      stream->play();
    }
    // The cache's reference lets an intro play out once the sequence has let go of it. It is
    // handed over after the start, because the cache drops streams that are not playing and that
    // nobody else holds.
    sound_cacher_.keep(stream);
    return stream;
  };
  try {
    if (!intro.empty()) {
      auto stream = start_stage(&AmbienceSequence::intro, intro, false, false);
      if (!stream) return;
      const bool ended = wait_while_playing(seq, stream, [&] { return seq.stop_requested; });
      std::lock_guard lock(seq.mutex);
      // After a stop without force the intro plays out on its own.
      seq.intro.reset();
      if (!ended) return;
    }

    auto loop_stream = start_stage(&AmbienceSequence::loop, loop, true, false);
    if (!loop_stream) return;
    bool forced = false;
    {
      std::unique_lock lock(seq.mutex);
      // No poll is needed: a looping stream does not end by itself, so only a stop request ends
      // this wait. The condition filters out other wakes.
      seq.cv.wait(lock, [&] { return seq.stop_requested; });
      forced = seq.forced;
      seq.loop.reset();
    }
    loop_stream->set_looping(false);
    loop_stream->stop();

    // `forced` is a copy from the moment the loop ended; a force that arrives later is caught by
    // the check in `start_stage`.
    if (outro.empty() || forced) return;
    // A stop without force during the outro changes nothing; only force ends it.
    auto outro_stream = start_stage(&AmbienceSequence::outro, outro, false, true);
    if (outro_stream) wait_while_playing(seq, outro_stream, [&] { return seq.forced; });
  } catch (const std::exception& e) {
    logging::error(std::string("Ambience stopped: ") + e.what());
  }
}

void SoundManager::set_ambience_volume(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  std::shared_ptr<AmbienceSequence> sequence;
  {
    std::lock_guard lock(mutex_);
    // Stored before the sequence's mutex is taken. A stage that read the old volume has then set
    // its stream by the time the loop below runs, and is corrected there.
    ambience_volume_.store(volume);
    sequence = ambience_;
  }
  if (!sequence) return;
  std::lock_guard lock(sequence->mutex);
  for (auto* stage : {&sequence->intro, &sequence->loop, &sequence->outro}) {
    if (*stage) (*stage)->set_volume(volume);
  }
}

AmbienceState SoundManager::ambience_state() const {
  std::shared_ptr<AmbienceSequence> sequence;
  {
    std::lock_guard lock(mutex_);
    sequence = ambience_;
  }
  if (!sequence) return {};
  std::lock_guard lock(sequence->mutex);
  // The last value can be true with all three streams empty, for example while a stage's file is
  // still loading.
  return {sequence->intro, sequence->loop, sequence->outro, !sequence->finished};
}

// ---------------------------------------------------------------- playlists

bool SoundManager::add_playlist(const std::string& playlist_id, const std::vector<std::string>& tracks,
                                const PlaylistOptions& options) {
  auto playlist = std::make_shared<AudioPlaylist>(*this, tracks, options.audio_type, options.shuffle,
                                                  options.repeats, options.auto_remove, playlist_id);
  const bool start = options.auto_start && !tracks.empty();
  if (start && options.audio_type == "sound" && !silent()) {
    // A sound playlist whose first file is not there is not kept; whether
    // the file decodes is known on the loading thread.
    std::error_code error;
    const std::string& first = playlist->tracks().front();
    std::optional<fs::path> path = resolve_sound_path(sounds_folder_, first);
    if (!path || !fs::is_regular_file(*path, error)) {
      logging::error("Failed to play playlist track " + first + ": no sound file");
      std::lock_guard lock(mutex_);
      // A refused playlist also removes the one that had this id before, so a false result leaves
      // the id unused.
      remove_playlist_locked(playlist_id);
      return false;
    }
  }
  {
    std::lock_guard lock(mutex_);
    remove_playlist_locked(playlist_id);
    playlists_[playlist_id] = playlist;
    // Set in the same locked step that makes the playlist visible, so a removal before the first
    // track has loaded turns it off again and the job sees that.
    if (start) playlist->is_active_ = true;
  }
  if (start) start_first_track(playlist);
  // The duration queries read every track's length: learnt here, off the
  // user-interface thread.
  std::weak_ptr<AudioPlaylist> weak = playlist;
  // Queued on the same loader after the first track, so reading the other lengths does not delay
  // the start. The weak pointer lets a playlist removed meanwhile go without the work.
  track_loader_.post([weak] {
    if (auto p = weak.lock()) p->preload_all_tracks();
  });
  return true;
}

void SoundManager::start_first_track(const std::shared_ptr<AudioPlaylist>& playlist) {
  std::weak_ptr<AudioPlaylist> weak = playlist;
  track_loader_.post([this, weak] {
    // Declared before the lock, so it is destroyed after it: if this is the last reference, the
    // playlist is destroyed without `mutex_` held.
    auto p = weak.lock();
    if (!p) return;
    p->preload_next_track();
    std::lock_guard lock(mutex_);
    // The file was loaded without the lock, so the playlist may have been stopped or moved to
    // another track meanwhile; then this start is out of date.
    if (!p->is_active_ || p->track_index_ != p->first_track_index_) return;
    if (!p->play_next_track_locked()) {
      // The first sound track did not decode: the playlist is not kept.
      p->stop_locked();
      auto it = playlists_.find(p->playlist_id());
      // The id may belong to a newer playlist by now, which must stay.
      if (it != playlists_.end() && it->second == p) playlists_.erase(it);
    }
  });
}

void SoundManager::remove_playlist(const std::string& playlist_id) {
  std::lock_guard lock(mutex_);
  remove_playlist_locked(playlist_id);
}

void SoundManager::remove_playlist_locked(const std::string& playlist_id) {
  auto it = playlists_.find(playlist_id);
  if (it == playlists_.end()) return;
  // Erasing alone would not silence it, because callers of `get_playlist` may still hold the
  // playlist.
  it->second->stop_locked();
  playlists_.erase(it);
}

void SoundManager::remove_all_playlists() {
  std::lock_guard lock(mutex_);
  // The ids are copied first, since each removal erases from the map being walked.
  std::vector<std::string> ids;
  for (const auto& [id, playlist] : playlists_) ids.push_back(id);
  for (const auto& id : ids) remove_playlist_locked(id);
}

std::shared_ptr<AudioPlaylist> SoundManager::get_playlist(const std::string& playlist_id) const {
  std::lock_guard lock(mutex_);
  auto it = playlists_.find(playlist_id);
  return it == playlists_.end() ? nullptr : it->second;
}

bool SoundManager::start_playlist(const std::string& playlist_id) {
  auto playlist = get_playlist(playlist_id);
  if (!playlist) return false;
  {
    std::lock_guard lock(mutex_);
    if (playlist->is_active_) return false;
    playlist->is_active_ = true;
    // Marks where this start begins. With `track_index_` at 3, the queued job plays only if the
    // index is still 3 when the file is loaded.
    playlist->first_track_index_ = playlist->track_index_;
  }
  start_first_track(playlist);
  return true;
}

// ---------------------------------------------------------------- loading threads

SoundManager::Loader::~Loader() { stop(); }

// The thread is created with the first job, so an unused loader costs none. After `stop`, jobs are
// dropped silently.
void SoundManager::Loader::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (quit_) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  jobs_.push_back(std::move(job));
  ++posted_;
  // Wakes all, because the worker and `wait_idle` share this condition variable and a single wake
  // could go to the wrong one.
  changed_.notify_all();
}

void SoundManager::Loader::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (quit_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run unlocked, so others can post meanwhile and a job may post to its own loader.
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      logging::error(std::string("Sound loading failed: ") + e.what());
    }
    // Releases what the job captured before it counts as done, so nothing it held outlives
    // `wait_idle`.
    job = nullptr;
    lock.lock();
    ++done_;
    changed_.notify_all();
  }
}

void SoundManager::Loader::wait_idle() {
  std::unique_lock lock(mutex_);
  // Fixes the goal at the call: with 5 posted and 3 done it waits for two more, and later posts do
  // not extend it. `quit_` ends the wait too, as cleared jobs never count as done. A job must not
  // call this on its own loader, since it would wait for itself.
  const uint64_t target = posted_;
  changed_.wait(lock, [&] { return quit_ || done_ >= target; });
}

// May be called twice, as the destructor does after an explicit stop: the second call finds no
// thread to join. A running job is finished first, so the caller must not hold a lock that job
// needs.
void SoundManager::Loader::stop() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------- threads

void SoundManager::launch(std::function<void()> body) {
  std::lock_guard lock(threads_mutex_);
  // Threads that have finished are joined here, so the list stays short.
  std::erase_if(workers_, [](Worker& w) {
    // Only threads past their last statement are joined, so holding the mutex here is brief.
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  // Shared with the thread, because the `Worker` entry can move when the vector grows or is swept.
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([body = std::move(body), done] {
                              try {
                                body();
                              } catch (const std::exception& e) {
                                logging::error(std::string("Audio thread failed: ") + e.what());
                              }
                              done->store(true);
                            }),
                            done});
}

// Returns true at once when shutdown has begun, even before the call, and false after the full
// duration otherwise.
bool SoundManager::wait_for_shutdown(std::chrono::milliseconds duration) {
  std::unique_lock lock(threads_mutex_);
  return shutdown_cv_.wait_for(lock, duration, [this] { return shutting_down_; });
}

size_t SoundManager::running_threads() {
  std::lock_guard lock(threads_mutex_);
  return static_cast<size_t>(std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done->load(); }));
}

}  // namespace tarvoss::audio
