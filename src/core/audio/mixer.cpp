#include "core/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <ctime>

#include <malloc.h>
#include <samplerate.h>

#include "core/audio/audio_error.h"
#include "core/common/logging.h"

namespace tarvoss::audio {
namespace {

// Frames mixed per inner block (Stream::kBlockFrames) are also the length of
// a volume or pan ramp, so changes (fades) do not click.
// libsamplerate's fastest band-limited sinc converter: aliases of a 10 kHz
// tone taken from 44.1 to 48 kHz stay more than 90 dB down, at a cost the
// real-time thread can afford for dozens of streams (bench/resampler_bench.cpp
// measures it against the other converters and libsoxr).
constexpr int kResamplerConverter = SRC_SINC_FASTEST;
// A long stream prefills this much when created so its first buffer is ready,
// and keeps about a second decoded ahead.
constexpr double kPrefillSeconds = 0.25;
constexpr size_t kMinRingFrames = 16384;
constexpr size_t kDecodeChunkFrames = 4096;

}  // namespace

// ---------------------------------------------------------------- Stream

Stream::Stream(std::weak_ptr<Mixer> mixer, int channels, int native_rate, int64_t length)
    : mixer_(std::move(mixer)), channels_(channels), native_rate_(native_rate), length_frames_(length),
      frequency_(native_rate) {
  int error = 0;
  resampler_ = src_new(kResamplerConverter, 2, &error);
  if (resampler_ == nullptr) throw AudioError(std::string("cannot make a resampler: ") + src_strerror(error));
}

Stream::~Stream() {
  if (resampler_ != nullptr) src_delete(static_cast<SRC_STATE*>(resampler_));
}

void Stream::set_volume(double volume) { volume_.store(static_cast<float>(std::clamp(volume, 0.0, 1.0))); }
void Stream::set_pan(double pan) { pan_.store(static_cast<float>(std::clamp(pan, -1.0, 1.0))); }
// The lower bound keeps the step in mix_into above zero, so a playing stream moves forward.
void Stream::set_frequency(int hz) { frequency_.store(std::clamp(hz, 100, 768000)); }

// The render sets source_done_ before the worker changes the state, so this turns false without
// waiting for the worker.
bool Stream::is_playing() const { return state_.load() == kPlaying && !source_done_.load(); }

double Stream::length_seconds() const {
  return static_cast<double>(length_frames_) / native_rate_;
}

double Stream::position_seconds() const {
  if (state_.load() == kEnded || source_done_.load()) return length_seconds();
  const int64_t played = played_.load();
  // Counts source frames, so a changed frequency does not distort it. The remainder handles loops:
  // 2500 frames played of a 1000-frame sound is frame 500. The length is never 0, since
  // create_stream refuses empty sounds.
  return static_cast<double>(played % length_frames_) / native_rate_;
}

void Stream::set_end_callback(std::function<void()> callback) {
  std::lock_guard lock(callback_mutex_);
  end_callback_ = std::move(callback);
}

// The notifier copies the callback under this mutex before calling it: clearing prevents a call
// not yet copied, but does not wait for one already running.
void Stream::clear_end_callback() {
  std::lock_guard lock(callback_mutex_);
  end_callback_ = nullptr;
}

bool Stream::has_end_callback() const {
  std::lock_guard lock(callback_mutex_);
  return static_cast<bool>(end_callback_);
}

void Stream::play() {
  auto mixer = mixer_.lock();
  if (!mixer) return;
  std::lock_guard lock(control_mutex_);
  const int state = state_.load();
  if (state == kPlaying) return;
  // A stopped or ended stream starts again from the beginning. stop() and service() detach it with
  // control_mutex_ held, so the render has let go of it by now.
  if (state != kIdle) reset_playback();
  state_.store(kPlaying);
  try {
    mixer->attach(shared_from_this());
  } catch (...) {
    // attach() throws when all slots are taken; the stream must not go on claiming to play.
    state_.store(kStopped);
    throw;
  }
}

void Stream::stop() {
  std::lock_guard lock(control_mutex_);
  int expected = kPlaying;
  // A failed exchange puts the actual state into expected. An idle stream was never attached and
  // only changes state, and an ended one stays ended. Stopping queues no end notification.
  if (!state_.compare_exchange_strong(expected, kStopped)) {
    if (expected == kIdle) state_.store(kStopped);
    return;
  }
  if (auto mixer = mixer_.lock()) mixer->detach(shared_from_this());
}

// Called with control_mutex_ held while the stream is detached, so the render
// thread does not look at it.
void Stream::reset_playback() {
  primed_ = false;
  src_index_ = 0;
  position_ = 0.0;
  resampling_ = false;
  input_ended_ = false;
  input_used_ = input_count_ = 0;
  src_reset(static_cast<SRC_STATE*>(resampler_));
  played_.store(0);
  source_done_.store(false);
  if (reader_) {
    {
      std::lock_guard lock(decoder_mutex_);
      reader_->rewind();
      decoded_in_pass_ = 0;
      ring_head_.store(0);
      ring_tail_.store(0);
    }
    refill_ahead(static_cast<size_t>(kPrefillSeconds * native_rate_));
  }
}

// Delivers one source frame as stereo, doubling a mono sample, or tells whether the sound is over
// or the ring is empty for now.
Stream::Fetch Stream::fetch(float* frame) {
  if (src_index_ >= length_frames_) {
    // The flag is read only at the end of a pass, so switching looping off lets the current pass
    // finish.
    if (!looping_.load(std::memory_order_relaxed)) return Fetch::kEnd;
    src_index_ = 0;
  }
  if (decoded_) {
    const float* s = decoded_->samples.data() + src_index_ * channels_;
    frame[0] = s[0];
    frame[1] = channels_ == 2 ? s[1] : s[0];
  } else {
    // Head and tail only grow during playback: equal means empty, and the remainder gives the
    // place in the ring. The acquire makes the samples visible that refill_ahead wrote before
    // moving the head; the release below gives the place back once they are copied.
    const uint64_t tail = ring_tail_.load(std::memory_order_relaxed);
    if (ring_head_.load(std::memory_order_acquire) == tail) return Fetch::kStall;
    const float* s = ring_.data() + (tail % ring_frames_) * channels_;
    frame[0] = s[0];
    frame[1] = channels_ == 2 ? s[1] : s[0];
    ring_tail_.store(tail + 1, std::memory_order_release);
  }
  ++src_index_;
  return Fetch::kFrame;
}

// A stream at the output's rate is copied frame by frame; any other rate
// (the file's own, or a pitch) goes through the sinc resampler, `ratio`
// output frames per source frame, so a higher frequency plays faster.
size_t Stream::render_source(size_t frames, double output_rate, bool& stalled) {
  const int frequency = frequency_.load(std::memory_order_relaxed);
  size_t produced = 0;
  if (!resampling_ && frequency == static_cast<int>(output_rate)) {
    for (; produced < frames; ++produced) {
      const Fetch got = fetch(scratch_.data() + 2 * produced);
      if (got == Fetch::kFrame) continue;
      if (got == Fetch::kEnd) source_done_.store(true, std::memory_order_release);
      stalled = got == Fetch::kStall;
      break;
    }
    position_ += static_cast<double>(produced);
    return produced;
  }
  resampling_ = true;
  const double ratio = output_rate / frequency;
  auto* resampler = static_cast<SRC_STATE*>(resampler_);
  while (produced < frames) {
    bool dry = false;
    if (input_used_ == input_count_ && !input_ended_) {
      input_used_ = input_count_ = 0;
      while (input_count_ < kInputFrames) {
        const Fetch got = fetch(input_.data() + 2 * input_count_);
        if (got == Fetch::kFrame) {
          ++input_count_;
          continue;
        }
        if (got == Fetch::kEnd) input_ended_ = true;
        dry = got == Fetch::kStall;
        break;
      }
    }
    SRC_DATA data{};
    data.data_in = input_.data() + 2 * input_used_;
    data.input_frames = static_cast<long>(input_count_ - input_used_);
    data.data_out = scratch_.data() + 2 * produced;
    data.output_frames = static_cast<long>(frames - produced);
    data.src_ratio = ratio;
    data.end_of_input = input_ended_ ? 1 : 0;
    if (src_process(resampler, &data) != 0) {
      source_done_.store(true, std::memory_order_release);
      break;
    }
    input_used_ += static_cast<size_t>(data.input_frames_used);
    produced += static_cast<size_t>(data.output_frames_gen);
    if (data.output_frames_gen > 0 || data.input_frames_used > 0) continue;
    // Nothing moved: the source ended and the filter is empty, or it ran dry.
    if (input_ended_) {
      source_done_.store(true, std::memory_order_release);
    } else {
      stalled = dry;
    }
    break;
  }
  position_ += static_cast<double>(produced) * frequency / output_rate;
  return produced;
}

// Balance pan law: the centre leaves both channels at full gain, and moving
// towards one side lowers the other side linearly to silence.
bool Stream::mix_into(float* out, size_t frames, double output_rate) {
  const float volume = volume_.load(std::memory_order_relaxed);
  const float pan = pan_.load(std::memory_order_relaxed);
  const float target_left = volume * std::min(1.0F, 1.0F - pan);
  const float target_right = volume * std::min(1.0F, 1.0F + pan);
  if (!primed_) {
    gain_left_ = target_left;
    gain_right_ = target_right;
    primed_ = true;
  }
  bool stalled = false;
  const size_t produced = render_source(std::min(frames, kBlockFrames), output_rate, stalled);

  const float ramp_left = (target_left - gain_left_) / static_cast<float>(frames);
  const float ramp_right = (target_right - gain_right_) / static_cast<float>(frames);
  float left_gain = gain_left_;
  float right_gain = gain_right_;
  for (size_t i = 0; i < produced; ++i) {
    left_gain += ramp_left;
    right_gain += ramp_right;
    out[2 * i] += scratch_[2 * i] * left_gain;
    out[2 * i + 1] += scratch_[2 * i + 1] * right_gain;
  }
  const bool interrupted = produced < frames;
  gain_left_ = interrupted ? left_gain : target_left;
  gain_right_ = interrupted ? right_gain : target_right;
  played_.store(static_cast<int64_t>(position_ + 1e-6), std::memory_order_relaxed);
  return stalled;
}

// Decodes up to budget frames into the free part of the ring. The mutex keeps the worker and a
// restarting play() from using the reader together.
void Stream::refill_ahead(size_t budget) {
  std::lock_guard lock(decoder_mutex_);
  if (!reader_) return;
  while (budget > 0) {
    const uint64_t head = ring_head_.load(std::memory_order_relaxed);
    const uint64_t tail = ring_tail_.load(std::memory_order_acquire);
    const size_t room = ring_frames_ - static_cast<size_t>(head - tail);
    // Leaves small gaps alone instead of decoding a few frames at a time.
    if (room < 1024) return;
    if (decoded_in_pass_ >= length_frames_) {
      // The ring always holds frames in file order, pass after pass, so the
      // render side can follow the looping flag by counting frames.
      if (!looping_.load()) return;
      reader_->rewind();
      decoded_in_pass_ = 0;
    }
    const size_t at = static_cast<size_t>(head % ring_frames_);
    // Also limited to the stretch before the ring's end: at place 46000 of 48000 at most 2000
    // frames fit, and the next round goes on at 0.
    size_t want = std::min({room, budget, kDecodeChunkFrames, ring_frames_ - at,
                            static_cast<size_t>(length_frames_ - decoded_in_pass_)});
    float* dest = ring_.data() + at * channels_;
    size_t got = reader_->read(dest, want);
    if (got == 0) {
      // The file ended before its announced length (or failed): pad with
      // silence so the frame count stays in step with the length.
      std::fill(dest, dest + want * channels_, 0.0F);
      got = want;
    }
    decoded_in_pass_ += static_cast<int64_t>(got);
    budget -= std::min(budget, got);
    // Published only after the samples are written, so the render never reads a frame that is not
    // there yet.
    ring_head_.store(head + got, std::memory_order_release);
  }
}

// ---------------------------------------------------------------- Mixer

std::shared_ptr<Mixer> Mixer::create(int output_rate) {
  // Streams are given weak_from_this(), which works only for a mixer owned by a shared_ptr. The
  // threads start once the object is complete.
  std::shared_ptr<Mixer> mixer(new Mixer(output_rate));
  mixer->start_threads();
  return mixer;
}

Mixer::Mixer(int output_rate) : output_rate_(output_rate > 0 ? output_rate : 48000) {
  for (auto& slot : slots_) slot.store(nullptr);
  sem_init(&wake_, 0, 0);
}

void Mixer::start_threads() {
  worker_ = std::thread([this] { worker_loop(); });
  notifier_ = std::thread([this] { notifier_loop(); });
}

Mixer::~Mixer() {
  // Set before the post, so the woken worker sees it. notify_quit_ changes under its mutex, or the
  // notifier could miss it between its test and its sleep.
  quit_.store(true);
  sem_post(&wake_);
  {
    std::lock_guard lock(notify_mutex_);
    notify_quit_ = true;
  }
  notify_cv_.notify_all();
  for (std::thread* t : {&worker_, &notifier_}) {
    if (!t->joinable()) continue;
    // The last owner may drop the mixer inside an end callback.
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
  for (auto& slot : slots_) slot.store(nullptr);
  attached_.clear();
  sem_destroy(&wake_);
}

std::shared_ptr<Stream> Mixer::create_stream(std::shared_ptr<const DecodedSound> sound) {
  if (!sound || sound->frames() == 0) throw AudioError("cannot decode sound: no samples");
  std::shared_ptr<Stream> stream(new Stream(weak_from_this(), sound->channels, sound->sample_rate, sound->frames()));
  stream->decoded_ = std::move(sound);
  return stream;
}

std::shared_ptr<Stream> Mixer::create_stream(SoundBytes bytes) {
  auto reader = std::make_unique<SoundReader>(bytes);
  const SoundInfo info = reader->info();
  if (info.frames == 0 || static_cast<double>(info.frames) / info.sample_rate <= kDecodeWholeSeconds) {
    reader.reset();
    return create_stream(decode_sound(bytes));
  }
  return create_reader_stream(std::move(reader), info.frames);
}

std::shared_ptr<Stream> Mixer::create_file_stream(const std::filesystem::path& path, int64_t frames) {
  if (frames <= 0) throw AudioError("cannot decode sound " + path.string() + ": no samples");
  return create_reader_stream(std::make_unique<SoundReader>(path), frames);
}

std::shared_ptr<Stream> Mixer::create_reader_stream(std::unique_ptr<SoundReader> reader, int64_t frames) {
  const SoundInfo info = reader->info();
  std::shared_ptr<Stream> stream(new Stream(weak_from_this(), info.channels, info.sample_rate, frames));
  stream->reader_ = std::move(reader);
  stream->ring_frames_ = std::max(kMinRingFrames, static_cast<size_t>(info.sample_rate));
  stream->ring_.assign(stream->ring_frames_ * info.channels, 0.0F);
  stream->refill_ahead(static_cast<size_t>(kPrefillSeconds * info.sample_rate));
  return stream;
}

void Mixer::attach(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kMaxStreams; ++i) {
    if (slots_[i].load() != nullptr) continue;
    // The owning reference goes in before the raw pointer is published, so the render never sees a
    // stream without an owner.
    attached_.push_back(stream);
    if (stream->reader_) attached_streaming_.fetch_add(1);
    stream->slot_ = i;
    slots_[i].store(stream.get());
    wake_worker();
    return;
  }
  throw AudioError("too many sounds playing at once");
}

void Mixer::detach(const std::shared_ptr<Stream>& stream) {
  {
    std::lock_guard lock(mutex_);
    // Already detached, or never attached: a second call does nothing.
    if (stream->slot_ < 0) return;
    slots_[stream->slot_].store(nullptr);
    stream->slot_ = -1;
  }
  // The render may still be inside this stream; its memory and playback
  // state stay untouched until that render is over.
  wait_render_quiescent();
  std::lock_guard lock(mutex_);
  auto it = std::find(attached_.begin(), attached_.end(), stream);
  if (it != attached_.end()) {
    if (stream->reader_) attached_streaming_.fetch_sub(1);
    attached_.erase(it);
  }
}

void Mixer::wait_render_quiescent() const {
  // The counter is odd while a render runs. At 7 this waits for it to change; at an even value
  // there is nothing to wait for. A later render does no harm, since the caller has already
  // emptied the slot.
  const uint64_t epoch = render_epoch_.load();
  if ((epoch & 1U) == 0) return;
  while (render_epoch_.load() == epoch) std::this_thread::yield();
}

void Mixer::wake_worker() {
  // Several requests before the worker wakes share a single post.
  if (!worker_woken_.exchange(true)) sem_post(&wake_);
}

void Mixer::render(float* out, size_t frames) {
  render_epoch_.fetch_add(1);
  std::fill(out, out + frames * 2, 0.0F);
  bool ended = false;
  for (size_t done = 0; done < frames; done += Stream::kBlockFrames) {
    const size_t n = std::min(Stream::kBlockFrames, frames - done);
    for (auto& slot : slots_) {
      Stream* stream = slot.load();
      if (stream == nullptr || stream->state_.load(std::memory_order_relaxed) != Stream::kPlaying ||
          stream->source_done_.load(std::memory_order_relaxed)) {
        continue;
      }
      if (stream->mix_into(out + done * 2, n, output_rate_)) underruns_.fetch_add(1, std::memory_order_relaxed);
      if (stream->source_done_.load(std::memory_order_relaxed)) ended = true;
    }
  }
  float peak = 0.0F;
  for (size_t i = 0; i < frames * 2; ++i) {
    out[i] = std::clamp(out[i], -1.0F, 1.0F);
    peak = std::max(peak, std::abs(out[i]));
  }
  if (peak > peak_level_.load(std::memory_order_relaxed)) peak_level_.store(peak, std::memory_order_relaxed);
  render_epoch_.fetch_add(1);
  if (ended) wake_worker();
}

void Mixer::service() {
  std::lock_guard service_lock(service_mutex_);
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = attached_;
  }
  bool retired = false;
  for (const auto& stream : streams) {
    if (stream->source_done_.load()) {
      retired = true;
      std::lock_guard control(stream->control_mutex_);
      int expected = Stream::kPlaying;
      if (!stream->state_.compare_exchange_strong(expected, Stream::kEnded)) continue;
      detach(stream);
      {
        std::lock_guard lock(notify_mutex_);
        notify_queue_.push_back(stream);
        ++notify_queued_;
      }
      notify_cv_.notify_all();
    } else if (stream->reader_) {
      stream->refill_ahead(SIZE_MAX);
    }
  }
  if (retired) trim_pending_ = true;
  if (trim_pending_) return_freed_memory();
}

// The samples of sounds that ended are freed when their last holder lets go;
// the C library keeps freed blocks for reuse, and after an evening of
// different sounds their scattered pages added up to hundreds of megabytes
// that were never used again. At most once a second, free pages go back to
// the system (never on the render thread).
void Mixer::return_freed_memory() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_trim_ < std::chrono::seconds(1)) return;
  last_trim_ = now;
  trim_pending_ = false;
  malloc_trim(0);
}

void Mixer::worker_loop() {
  while (!quit_.load()) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    // Rings need topping up every 10 ms; without streaming sounds a look every half second is
    // enough, as attach() and render() wake the worker.
    const long wait_ns = attached_streaming_.load() > 0 ? 10'000'000L : 500'000'000L;
    deadline.tv_nsec += wait_ns;
    // sem_timedwait takes an absolute time and rejects nanoseconds of a full second or more:
    // 995,000,000 plus 10,000,000 becomes one second more and 5,000,000.
    if (deadline.tv_nsec >= 1'000'000'000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1'000'000'000L;
    }
    sem_timedwait(&wake_, &deadline);
    // Cleared before the work, so a request arriving during service() posts again and is not lost.
    worker_woken_.store(false);
    if (quit_.load()) break;
    service();
  }
}

void Mixer::notifier_loop() {
  std::unique_lock lock(notify_mutex_);
  for (;;) {
    notify_cv_.wait(lock, [this] { return notify_quit_ || !notify_queue_.empty(); });
    // Notifications still queued at shutdown are dropped.
    if (notify_quit_) break;
    auto stream = std::move(notify_queue_.front());
    notify_queue_.pop_front();
    // The callback runs without notify_mutex_ or callback_mutex_, so it can start sounds or change
    // its own handler while the worker goes on queueing.
    lock.unlock();
    std::function<void()> callback;
    {
      std::lock_guard callback_lock(stream->callback_mutex_);
      callback = stream->end_callback_;
    }
    if (callback) {
      // An exception leaving the thread would end the program.
      try {
        callback();
      } catch (const std::exception& e) {
        logging::error(std::string("End-of-sound handler failed: ") + e.what());
      } catch (...) {
        logging::error("End-of-sound handler failed");
      }
    }
    // Released before the delivery is counted, so a waiter knows that the notifier holds neither
    // the stream nor what the callback captured.
    callback = nullptr;
    stream.reset();
    lock.lock();
    ++notify_delivered_;
    notify_cv_.notify_all();
  }
}

void Mixer::wait_for_notifications() {
  // On the notifier thread this would wait for the callback it is called from.
  if (std::this_thread::get_id() == notifier_.get_id()) return;
  std::unique_lock lock(notify_mutex_);
  // Waits only for what is queued by now; later endings do not prolong it.
  const uint64_t target = notify_queued_;
  notify_cv_.wait(lock, [&] { return notify_delivered_ >= target || notify_quit_; });
}

size_t Mixer::playing_count() const {
  std::lock_guard lock(mutex_);
  // Includes streams that have run out but that the worker has not yet retired.
  return attached_.size();
}

}  // namespace tarvoss::audio
