/*
 * Plays single files on a mixer, either returning at once or sleeping until the stream's end
 * callback wakes the caller. One shared player is kept for as long as the output's mixer stays the
 * same.
 */
#include "core/audio/cue_player.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/audio/audio_output.h"

namespace tarvoss::audio {

CuePlayer::CuePlayer(std::shared_ptr<Mixer> mixer) : cacher_(std::move(mixer)) {}

bool CuePlayer::play(const std::filesystem::path& file, bool blocking) {
  auto stream = cacher_.make_stream(file);
  if (!stream) return false;
  if (!blocking) {
    stream->play();
    cacher_.keep(stream);
    return true;
  }
  struct Ended {
    std::mutex mutex;
    std::condition_variable cv;
  };
  // Shared with the callback, which may still run after a wait that timed out has returned.
  auto ended = std::make_shared<Ended>();
  stream->set_end_callback([ended] {
    std::lock_guard lock(ended->mutex);
    ended->cv.notify_all();
  });
  stream->play();
  cacher_.keep(stream);
  // The deadline only guards against a device that stopped pulling frames.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(stream->length_seconds() * 1000) + 2000);
  std::unique_lock lock(ended->mutex);
  // Tests the stream itself, so an end that came before the wait is not missed. A cue of 0.5 s
  // waits 2.5 s at most.
  ended->cv.wait_until(lock, deadline, [&] { return !stream->is_playing(); });
  return true;
}

std::shared_ptr<CuePlayer> output_cue_player() {
  static std::mutex mutex;
  static std::weak_ptr<Mixer> made_for;
  static std::shared_ptr<CuePlayer> player;
  auto mixer = audio_output_mixer();
  std::lock_guard lock(mutex);
  // A mixer that is gone locks to null and so differs from a new one.
  if (!player || made_for.lock() != mixer) {
    made_for = mixer;
    player = std::make_shared<CuePlayer>(std::move(mixer));
  }
  return player;
}

}  // namespace tarvoss::audio
