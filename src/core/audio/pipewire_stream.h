#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// A playback stream straight to the PipeWire server, for the audio output:
// the server's real-time thread calls `render` for each graph cycle, so the
// sound goes out in the cycle it is mixed in, with no buffer of ours between.
// libpipewire is opened at run time, like SDL (audio_libraries.h).
namespace tarvoss::audio {

class PipeWireStream {
 public:
  // Fills `frames` interleaved stereo float frames; called on PipeWire's
  // real-time thread: no locks, no allocation.
  using Render = void (*)(void* user, float* out, size_t frames);

  // Connects to the server and starts playing on the default output, asking
  // for a graph cycle of `quantum_frames`. Empty when there is no server (or
  // no library) or it has not taken the stream within `time_limit` (a server
  // that is stopped keeps its socket and answers nothing); `error` says why.
  static std::unique_ptr<PipeWireStream> open(int rate, int quantum_frames, Render render, void* user,
                                              std::string* error,
                                              std::chrono::milliseconds time_limit = std::chrono::seconds(2));
  // Whether libpipewire is there to open streams with.
  static bool library_loads();
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // The stream errored or lost its server; it will not play again.
  bool failed() const;

  struct State;

 private:
  explicit PipeWireStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvoss::audio
