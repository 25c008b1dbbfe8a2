#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvoss::test {

// Debian's real sound server, as on a player's desktop: PipeWire with
// WirePlumber and its PulseAudio server, on a private runtime folder, D-Bus
// and configuration, with one null sink (no sound card: the sink drives the
// graph from a timer) that is the default output. A test points its own
// process at it with use_from_this_process() and hears what reached the sink
// through a SinkRecorder.
class RealSoundServer {
 public:
  static constexpr const char* kSinkName = "tarvoss-test-sink";
  static constexpr int kRate = 48000;

  // Prepares the folders; start() runs the server.
  explicit RealSoundServer(std::filesystem::path dir);
  ~RealSoundServer();
  RealSoundServer(const RealSoundServer&) = delete;
  RealSoundServer& operator=(const RealSoundServer&) = delete;

  // Whether the programs are installed; empty when they are, else what is
  // missing.
  static std::string missing_programs();

  // Starts pipewire, then wireplumber and pipewire-pulse, and waits until the
  // sink is the default of both PipeWire and its PulseAudio server. False
  // (with why()) when it did not come up within the deadline.
  bool start(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Stops the three as a crash or an update would; start() starts them again.
  void stop();
  bool running() const { return !pids_.empty(); }
  // The three programs, in start order.
  enum class Program { kPipeWire = 0, kWirePlumber = 1, kPulse = 2 };
  // SIGSTOP hangs one as a stuck server hangs (its socket stays, nothing
  // answers), SIGCONT lets it go; stop() lets every one go before it ends it.
  void hang(Program program) const;
  void let_go(Program program) const;
  // Ends one of them, the others running on (WirePlumber gone: new streams
  // are linked to no sink).
  void end(Program program);
  const std::string& why() const { return why_; }

  // Sets this process's environment so that sound clients started from here
  // (SDL, libpulse, libpipewire) talk to this server: the runtime folder,
  // with SDL's driver choice and any remote named by the caller's session
  // cleared.
  void use_from_this_process() const;
  // The variables a child program needs to reach this server.
  std::map<std::string, std::string> environment() const;
  const std::filesystem::path& dir() const { return dir_; }

  // Runs a program with this server's environment and returns its standard
  // output; empty when it failed or ran past the deadline.
  std::optional<std::string> run(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

 private:
  pid_t spawn(const std::vector<std::string>& argv, const std::string& log_name) const;
  bool ready() const;

  std::filesystem::path dir_;
  pid_t bus_pid_ = -1;
  std::vector<pid_t> pids_;  // in start order
  std::string why_;
};

// Starts a child program with the server's environment; the caller reads its
// standard output from `out_fd` (or writes its standard input through
// `in_fd`) and ends it with finish().
struct ChildProcess {
  pid_t pid = -1;
  int out_fd = -1;
  int in_fd = -1;
  static ChildProcess start(const std::map<std::string, std::string>& environment,
                            const std::vector<std::string>& argv, bool pipe_stdin, bool pipe_stdout,
                            const std::filesystem::path& log);
  void finish();
};

// Records the sink's monitor with `parec` from construction to destruction.
// Each block read is stamped with the time it arrived: the sound server may
// drop whole blocks of a busy recorder, so a sample's time is taken from the
// arrival of the block it came in, not from a count since the start.
class SinkRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  struct Onset {
    size_t frame = 0;
    Clock::time_point time;
    float left_peak = 0, right_peak = 0;  // over the sound's first 50 ms
  };

  explicit SinkRecorder(const RealSoundServer& server);
  ~SinkRecorder();
  SinkRecorder(const SinkRecorder&) = delete;
  SinkRecorder& operator=(const SinkRecorder&) = delete;

  // Waits until the recording runs (blocks arrive).
  bool wait_until_recording(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  size_t frames() const;
  // Stereo frames [from, to) recorded so far.
  std::vector<float> samples(size_t from = 0, size_t to = SIZE_MAX) const;
  // When a frame reached the sink, from the arrival of its block.
  Clock::time_point time_of(size_t frame) const;
  // The first frame recorded after `time` (or frames() when none yet).
  size_t frame_at(Clock::time_point time) const;

  // Every start of sound after at least `quiet` of silence, from `from` on.
  std::vector<Onset> onsets(size_t from = 0, float threshold = 0.02F,
                            std::chrono::milliseconds quiet = std::chrono::milliseconds(50)) const;
  // Waits for the first onset at or after `from`.
  std::optional<Onset> wait_for_onset(size_t from, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                                      float threshold = 0.02F) const;
  // The longest run of frames in [from, to) below `threshold` on both sides.
  size_t longest_quiet_run(size_t from, size_t to, float threshold = 0.01F) const;
  // Every run of more than `shortest` frames in [from, to) below `threshold`
  // on one channel (0 left, 1 right): (first frame, length).
  std::vector<std::pair<size_t, size_t>> quiet_runs(size_t from, size_t to, int channel, float threshold = 0.01F,
                                                    size_t shortest = 2) const;

 private:
  void read_loop();

  ChildProcess parec_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  // (frames recorded after the block, when it arrived)
  std::vector<std::pair<size_t, Clock::time_point>> blocks_;
};

// Frequency of a tone in a stretch of a recording, from its zero crossings
// (left channel); 0 for silence.
double tone_frequency(const std::vector<float>& stereo, int rate = RealSoundServer::kRate);
double rms(const std::vector<float>& stereo, int channel);

}  // namespace tarvoss::test
