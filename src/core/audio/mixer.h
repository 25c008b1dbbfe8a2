#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <semaphore.h>

#include "core/audio/decoder.h"

// The mixer under all game audio: it sums the playing streams into stereo
// float frames. The output device pulls frames with render(); tests pull them
// directly, so the mixing math is checked without a device.
//
// Threads:
//  - the render caller (SDL's device callback) never blocks, allocates or
//    decodes: it reads stream settings from atomics and samples from memory
//    or from a per-stream ring that our worker fills, and resamples a stream
//    whose rate is not the output's with libsamplerate's band-limited sinc
//    converter (its state is made with the stream; processing neither
//    allocates nor locks);
//  - the worker thread refills the rings of long streams and retires streams
//    that reached their end;
//  - the notification thread calls end-of-stream callbacks, so a callback may
//    start, stop or create streams.
namespace tarvoss::audio {

class Mixer;

// One playing (or playable) sound. All operations are thread-safe.
class Stream : public std::enable_shared_from_this<Stream> {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Starts playback; a stream that ended or was stopped starts again from its
  // beginning. Does nothing when its mixer is gone.
  void play();
  // Silences the stream at once; no end notification follows.
  void stop();
  bool is_playing() const;

  void set_volume(double volume);  // 0..1
  double volume() const { return volume_.load(); }
  void set_pan(double pan);  // -1 left .. 1 right
  double pan() const { return pan_.load(); }
  // Playback rate in Hz; the file's own rate plays at normal speed and pitch.
  void set_frequency(int hz);
  int frequency() const { return frequency_.load(); }
  int native_frequency() const { return native_rate_; }
  void set_looping(bool looping) { looping_.store(looping); }
  bool looping() const { return looping_.load(); }

  double position_seconds() const;
  double length_seconds() const;

  // At most one end-of-stream callback; it runs on the mixer's notification
  // thread each time the stream reaches its end without looping.
  void set_end_callback(std::function<void()> callback);
  void clear_end_callback();
  bool has_end_callback() const;

 private:
  friend class Mixer;
  enum State : int { kIdle, kPlaying, kEnded, kStopped };
  enum class Fetch { kFrame, kEnd, kStall };

  Stream(std::weak_ptr<Mixer> mixer, int channels, int native_rate, int64_t length);

  // Render thread only (or the control thread while detached).
  Fetch fetch(float* frame);
  // Writes up to `frames` stereo frames at the output rate into scratch_;
  // returns how many, and sets `stalled` when a long stream ran dry.
  size_t render_source(size_t frames, double output_rate, bool& stalled);
  // Adds into `out`; true when a long stream ran dry (an underrun).
  bool mix_into(float* out, size_t frames, double output_rate);
  void reset_playback();
  // Worker (and creation): decodes up to `budget` frames ahead into the ring.
  void refill_ahead(size_t budget);

  std::weak_ptr<Mixer> mixer_;
  const int channels_;
  const int native_rate_;
  const int64_t length_frames_;

  std::atomic<float> volume_{1.0F};
  std::atomic<float> pan_{0.0F};
  std::atomic<int> frequency_;
  std::atomic<bool> looping_{false};
  std::atomic<int> state_{kIdle};
  std::atomic<bool> source_done_{false};
  std::atomic<int64_t> played_{0};  // source frames played since the start
  std::mutex control_mutex_;        // play/stop/retire transitions
  int slot_ = -1;                   // guarded by the mixer's mutex

  // Playback state, owned by the render thread while attached.
  static constexpr size_t kBlockFrames = 256;
  static constexpr size_t kInputFrames = 512;
  bool primed_ = false;
  int64_t src_index_ = 0;
  double position_ = 0.0;  // source frames played, fractional while resampling
  float gain_left_ = 0, gain_right_ = 0;
  // The resampler: made with the stream, used once the stream's frequency
  // differs from the output's (and from then on, so a pitch that returns to
  // the native rate does not jump). Input frames wait in input_.
  void* resampler_ = nullptr;  // SRC_STATE*
  bool resampling_ = false;
  bool input_ended_ = false;
  size_t input_used_ = 0, input_count_ = 0;
  std::array<float, kInputFrames * 2> input_{};
  std::array<float, kBlockFrames * 2> scratch_{};

  // Source: either decoded samples shared with the cache, or a decoder that
  // fills a single-producer single-consumer ring.
  std::shared_ptr<const DecodedSound> decoded_;
  std::mutex decoder_mutex_;
  std::unique_ptr<SoundReader> reader_;
  int64_t decoded_in_pass_ = 0;  // frames written in the current pass, decoder side
  std::vector<float> ring_;
  size_t ring_frames_ = 0;
  std::atomic<uint64_t> ring_head_{0};  // frames written
  std::atomic<uint64_t> ring_tail_{0};  // frames read

  mutable std::mutex callback_mutex_;
  std::function<void()> end_callback_;
};

class Mixer : public std::enable_shared_from_this<Mixer> {
 public:
  static constexpr int kMaxStreams = 256;
  // Sounds of up to this length are decoded whole; longer ones stream.
  static constexpr double kDecodeWholeSeconds = 12.0;

  static std::shared_ptr<Mixer> create(int output_rate);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  int output_rate() const { return output_rate_; }

  // A stream over decoded samples (short effects).
  std::shared_ptr<Stream> create_stream(std::shared_ptr<const DecodedSound> sound);
  // A stream that decodes the bytes as it plays (long files). Throws AudioError.
  std::shared_ptr<Stream> create_stream(SoundBytes bytes);
  // A stream that reads and decodes the file as it plays, about a second
  // ahead, `frames` long (what decodes, which for an MP3 is not always what
  // its header says). Throws AudioError.
  std::shared_ptr<Stream> create_file_stream(const std::filesystem::path& path, int64_t frames);

  // Adds nothing and allocates nothing: writes `frames` stereo frames
  // (interleaved float) into `out`. One caller at a time.
  void render(float* out, size_t frames);

  // One pass of the worker: refill rings, retire ended streams and queue their
  // notifications. The worker thread calls it; tests may too.
  void service();
  // Waits until every end notification queued so far has been delivered
  // (returns at once on the notification thread itself).
  void wait_for_notifications();

  size_t playing_count() const;
  uint64_t underruns() const { return underruns_.load(); }
  // The loudest sample rendered so far (0..1): proof that sound really left
  // the mixer, for diagnostics and end-to-end tests.
  float peak_level() const { return peak_level_.load(std::memory_order_relaxed); }

 private:
  friend class Stream;
  explicit Mixer(int output_rate);
  void start_threads();
  std::shared_ptr<Stream> create_reader_stream(std::unique_ptr<SoundReader> reader, int64_t frames);
  void attach(const std::shared_ptr<Stream>& stream);
  void detach(const std::shared_ptr<Stream>& stream);
  void wait_render_quiescent() const;
  void wake_worker();
  void return_freed_memory();  // worker; service_mutex_ held
  void worker_loop();
  void notifier_loop();

  const int output_rate_;
  std::array<std::atomic<Stream*>, kMaxStreams> slots_{};
  std::atomic<uint64_t> render_epoch_{0};  // odd while a render runs
  std::atomic<bool> worker_woken_{false};
  std::atomic<uint64_t> underruns_{0};
  std::atomic<float> peak_level_{0.0F};

  mutable std::mutex mutex_;  // attached_ and slots assignment; never taken by render
  std::vector<std::shared_ptr<Stream>> attached_;
  std::atomic<int> attached_streaming_{0};

  std::mutex service_mutex_;
  std::chrono::steady_clock::time_point last_trim_{};
  bool trim_pending_ = false;
  sem_t wake_;
  std::atomic<bool> quit_{false};
  std::thread worker_;

  std::mutex notify_mutex_;
  std::condition_variable notify_cv_;
  std::deque<std::shared_ptr<Stream>> notify_queue_;
  uint64_t notify_queued_ = 0;
  uint64_t notify_delivered_ = 0;
  bool notify_quit_ = false;
  std::thread notifier_;
};

}  // namespace tarvoss::audio
