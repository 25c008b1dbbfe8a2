/*
 * Plays the game's stereo float output through PipeWire, with the library found at run time
 * through dlopen. One process-wide table of function pointers is filled on first use, and both the
 * load test and open() go through it. open() builds a loop and a stream, connects them, starts the
 * loop thread and then polls until the stream is paused or streaming, fails or runs out of time.
 * From then on PipeWire drives the work: its process callback takes a buffer, has the caller's
 * render function fill it and queues it back. The callbacks and the owner share one heap-allocated
 * state, whose flags are atomic because they cross threads.
 */
#include "core/audio/pipewire_stream.h"

#include <dlfcn.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvoss::audio {
namespace {

// The entry points of libpipewire we use, looked up once per run.
struct PipeWireApi {
  decltype(&pw_init) init;
  decltype(&pw_thread_loop_new) thread_loop_new;
  decltype(&pw_thread_loop_get_loop) thread_loop_get_loop;
  decltype(&pw_thread_loop_start) thread_loop_start;
  decltype(&pw_thread_loop_stop) thread_loop_stop;
  decltype(&pw_thread_loop_destroy) thread_loop_destroy;
  decltype(&pw_thread_loop_lock) thread_loop_lock;
  decltype(&pw_thread_loop_unlock) thread_loop_unlock;
  decltype(&pw_properties_new) properties_new;
  decltype(&pw_stream_new_simple) stream_new_simple;
  decltype(&pw_stream_connect) stream_connect;
  decltype(&pw_stream_dequeue_buffer) stream_dequeue_buffer;
  decltype(&pw_stream_queue_buffer) stream_queue_buffer;
  decltype(&pw_stream_destroy) stream_destroy;
};

// Returns false for a missing symbol, so a chain of && stops there. An error already recorded is
// kept, and the message names the first symbol that was missing.
template <class Function>
bool find(void* library, const char* name, Function& out, std::string& error) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  if (!out && error.empty()) error = std::string("missing ") + name;
  return out != nullptr;
}

// Thread-safe through call_once. A failure is remembered as well: later calls return null with the
// same message and do not try the library again. The returned pointer stays valid because the
// table is static and never reset.
const PipeWireApi* pipewire_api(std::string& error_out) {
  static std::once_flag once;
  static std::optional<PipeWireApi> api;
  static std::string error;
  std::call_once(once, [] {
    // Never closed: its threads may run until exit.
    void* library = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      error = why ? why : "cannot load libpipewire-0.3.so.0";
      return;
    }
    // Filled locally and copied to `api` only once every symbol is found and pw_init has run, so
    // callers never see a partial table.
    PipeWireApi a{};
    if (find(library, "pw_init", a.init, error) && find(library, "pw_thread_loop_new", a.thread_loop_new, error) &&
        find(library, "pw_thread_loop_get_loop", a.thread_loop_get_loop, error) &&
        find(library, "pw_thread_loop_start", a.thread_loop_start, error) &&
        find(library, "pw_thread_loop_stop", a.thread_loop_stop, error) &&
        find(library, "pw_thread_loop_destroy", a.thread_loop_destroy, error) &&
        find(library, "pw_thread_loop_lock", a.thread_loop_lock, error) &&
        find(library, "pw_thread_loop_unlock", a.thread_loop_unlock, error) &&
        find(library, "pw_properties_new", a.properties_new, error) &&
        find(library, "pw_stream_new_simple", a.stream_new_simple, error) &&
        find(library, "pw_stream_connect", a.stream_connect, error) &&
        find(library, "pw_stream_dequeue_buffer", a.stream_dequeue_buffer, error) &&
        find(library, "pw_stream_queue_buffer", a.stream_queue_buffer, error) &&
        find(library, "pw_stream_destroy", a.stream_destroy, error)) {
      a.init(nullptr, nullptr);
      api = a;
    }
  });
  if (!api) error_out = error;
  return api ? &*api : nullptr;
}

}  // namespace

// Lives on the heap because PipeWire keeps its address as callback data; moving the owning
// unique_ptr into the PipeWireStream leaves that address unchanged.
struct PipeWireStream::State {
  const PipeWireApi* pw = nullptr;
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  Render render = nullptr;
  void* user = nullptr;
  std::atomic<int> state{PW_STREAM_STATE_CONNECTING};
  // Set once and never cleared, so a brief error is still seen after `state` has moved on.
  std::atomic<bool> failed{false};

  static void on_state_changed(void* data, pw_stream_state, pw_stream_state now, const char*) {
    auto* self = static_cast<State*>(data);
    self->state.store(now);
    if (now == PW_STREAM_STATE_ERROR || now == PW_STREAM_STATE_UNCONNECTED) self->failed.store(true);
  }

  // Runs on PipeWire's real-time data thread (PW_STREAM_FLAG_RT_PROCESS), so `render` must not
  // block.
  static void on_process(void* data) {
    auto* self = static_cast<State*>(data);
    pw_buffer* buffer = self->pw->stream_dequeue_buffer(self->stream);
    if (!buffer) return;
    spa_data& out = buffer->buffer->datas[0];
    if (out.data) {
      constexpr uint32_t kStride = 2 * sizeof(float);
      // Whole frames that fit, lowered to what PipeWire asks for when it says so: 8192 bytes at 8
      // bytes a frame hold 1024 frames, and a request for 256 yields 256 frames and a chunk of
      // 2048 bytes.
      uint64_t frames = out.maxsize / kStride;
      if (buffer->requested > 0) frames = std::min<uint64_t>(frames, buffer->requested);
      self->render(self->user, static_cast<float*>(out.data), static_cast<size_t>(frames));
      out.chunk->offset = 0;
      out.chunk->stride = kStride;
      out.chunk->size = static_cast<uint32_t>(frames * kStride);
    }
    // Queued back even when it had no mapped memory to fill; a buffer that is kept would be lost
    // to the stream.
    self->pw->stream_queue_buffer(self->stream, buffer);
  }

  // The stream goes before the loop it was made on. Pointers are cleared, so a second call does
  // nothing, and a half-built state can be closed too.
  void close() {
    if (loop) pw->thread_loop_stop(loop);  // the stream's callbacks have ended
    if (stream) pw->stream_destroy(stream);
    if (loop) pw->thread_loop_destroy(loop);
    stream = nullptr;
    loop = nullptr;
  }
};

namespace {

// Static because the stream keeps a pointer to this table rather than a copy.
const pw_stream_events kEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = &PipeWireStream::State::on_state_changed;
  events.process = &PipeWireStream::State::on_process;
  return events;
}();

}  // namespace

// Tells only that the library and its symbols are there; no server is contacted.
bool PipeWireStream::library_loads() {
  std::string ignored;
  return pipewire_api(ignored) != nullptr;
}

std::unique_ptr<PipeWireStream> PipeWireStream::open(int rate, int quantum_frames, Render render, void* user,
                                                     std::string* error, std::chrono::milliseconds time_limit) {
  std::string why;
  const PipeWireApi* pw = pipewire_api(why);
  // Its nullptr converts to the empty unique_ptr that open() returns; `error` may be null.
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (!pw) return fail(why);
  auto state = std::make_unique<State>();
  state->pw = pw;
  state->render = render;
  state->user = user;
  state->loop = pw->thread_loop_new("tarvoss-audio", nullptr);
  if (!state->loop) return fail("cannot start PipeWire's loop");
  // A fraction of a second: 256 frames at 48000 Hz gives "256/48000", about 5.3 ms.
  const std::string latency = std::to_string(quantum_frames) + "/" + std::to_string(rate);
  // client-rt.conf: the stream's data thread asks for real-time scheduling.
  pw_properties* props = pw->properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                            PW_KEY_MEDIA_ROLE, "Game", PW_KEY_APP_NAME, "Tarvoss",
                                            PW_KEY_NODE_LATENCY, latency.c_str(), PW_KEY_CONFIG_NAME,
                                            "client-rt.conf", nullptr);
  // The stream takes ownership of `props`, so they are not freed here.
  state->stream = pw->stream_new_simple(pw->thread_loop_get_loop(state->loop), "Game audio", props, &kEvents,
                                        state.get());
  if (!state->stream) {
    state->close();
    return fail("no PipeWire server answers");
  }
  uint8_t pod_buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_buffer, sizeof(pod_buffer));
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.channels = 2;
  info.rate = static_cast<uint32_t>(rate);
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  // The built format lies inside pod_buffer, which must stay in scope until stream_connect has
  // read it.
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (pw->stream_connect(state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
    state->close();
    return fail("PipeWire refused the stream");
  }
  if (pw->thread_loop_start(state->loop) < 0) {
    state->close();
    return fail("cannot start PipeWire's loop");
  }
  // Connected, or refused, within moments; a server that does not answer
  // in time is as good as none.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    // The state starts as connecting, so success needs a report from the callback. The deadline is
    // tested last, which gives even a zero time limit one look at the state.
    const int now = state->state.load();
    if (state->failed.load()) break;
    if (now == PW_STREAM_STATE_PAUSED || now == PW_STREAM_STATE_STREAMING)
      return std::unique_ptr<PipeWireStream>(new PipeWireStream(std::move(state)));
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  state->close();
  return fail("the PipeWire stream did not connect");
}

PipeWireStream::PipeWireStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireStream::~PipeWireStream() { state_->close(); }

// Can turn true long after open() succeeded, for instance when the server goes away, and then
// stays true.
bool PipeWireStream::failed() const { return state_->failed.load(); }

}  // namespace tarvoss::audio
