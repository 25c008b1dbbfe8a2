/*
 * Runs a PipeWire sound stack as child processes inside one folder and records what reaches its
 * null sink. RealSoundServer gives its children an environment that points into dir_, starts bus,
 * pipewire, wireplumber and pipewire-pulse in that order, and waits until the test sink is the
 * default. SinkRecorder then runs parec on the sink's monitor; its reader thread appends samples
 * and arrival times under mutex_, and the analysis methods work on copies. Positions are counted
 * in stereo frames, two floats each, from the start of the recording.
 */
#include "support/real_sound_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "support/temp_dir.h"

namespace tarvoss::test {

namespace {

// ready() and SinkRecorder look for this sink by kSinkName, so node.name has to agree with it. The
// rate equals the one parec is asked for.
constexpr const char* kSinkConfig = R"(context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "tarvoss-test-sink"
      node.description = "Test sink"
      media.class = Audio/Sink
      object.linger = true
      audio.position = [ FL FR ]
      audio.rate = 48000
      priority.driver = 20000
      priority.session = 20000
    }
  }
]
)";

// Walks the colon-separated list: in "/usr/bin:/bin" the first entry ends at 8, the next starts at
// 9 and ends at 13, and start = 14 then ends the loop.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Ends a child: a polite signal, then a forceful one if it lingers.
void end_process(pid_t pid) {
  // kill() with 0 or -1 would signal the caller's process group or every process it may reach, so
  // an unset pid must stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // The successful waitpid() also reaps the child, so no zombie is left on either path.
  if (!wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace

ChildProcess ChildProcess::start(const std::map<std::string, std::string>& environment,
                                 const std::vector<std::string>& argv, bool pipe_stdin, bool pipe_stdout,
                                 const std::filesystem::path& log) {
  int out[2] = {-1, -1};
  int in[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of other children, where a stray write end would
  // hold back end of file. dup2() does not copy the flag, so the child's standard streams survive
  // the exec.
  if (pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) return {};
  if (pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child's environment, made before the fork: after it only calls that
  // are safe in a child of a threaded program.
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    // Names given by the caller are left out here to avoid duplicates, as they are appended below.
    // The four fixed names could lead the child to the user's own sound server or display.
    if (environment.count(name) || name == "PULSE_SERVER" || name == "PIPEWIRE_REMOTE" ||
        name == "SDL_AUDIODRIVER" || name == "DISPLAY")
      continue;
    variables.push_back(entry);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  // Pointers are taken only once `variables` is complete; a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string log_path = log.string();
  ChildProcess child;
  child.pid = ::fork();
  // If the log cannot be opened the child keeps the inherited streams. When the exec fails it
  // leaves with 127, the shell's code for a command not found.
  if (child.pid == 0) {
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log_fd >= 0) {
      ::dup2(log_fd, STDERR_FILENO);
      if (!pipe_stdout) ::dup2(log_fd, STDOUT_FILENO);
    }
    if (pipe_stdout) ::dup2(out[1], STDOUT_FILENO);
    if (pipe_stdin) ::dup2(in[0], STDIN_FILENO);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // The parent has to drop its copy of the write end, or reading out_fd would never reach end of
  // file after the child exits.
  if (pipe_stdout) {
    ::close(out[1]);
    child.out_fd = out[0];
  }
  if (pipe_stdin) {
    ::close(in[0]);
    child.in_fd = in[1];
  }
  return child;
}

// Closing stdin first lets a child that reads it see the end of its input before SIGTERM. Each
// member is reset to -1 as it is used, so a second call does nothing.
void ChildProcess::finish() {
  if (in_fd >= 0) ::close(std::exchange(in_fd, -1));
  end_process(std::exchange(pid, -1));
  if (out_fd >= 0) ::close(std::exchange(out_fd, -1));
}

std::string RealSoundServer::missing_programs() {
  std::string missing;
  for (const char* program :
       {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pw-metadata", "parec", "pactl", "pacat"})
    if (!on_path(program)) missing += std::string(missing.empty() ? "" : ", ") + program;
  return missing;
}

// The sink's configuration must be on disk before pipewire starts, as it is read at startup. The
// run folder gets mode 0700, which the XDG rules demand of a runtime directory.
RealSoundServer::RealSoundServer(std::filesystem::path dir) : dir_(std::move(dir)) {
  for (const char* sub : {"run", "home", "config/pipewire/pipewire.conf.d", "state", "data", "logs"})
    std::filesystem::create_directories(dir_ / sub);
  ::chmod((dir_ / "run").c_str(), 0700);
  write_file(dir_ / "config/pipewire/pipewire.conf.d/90-null-sink.conf", kSinkConfig);
}

RealSoundServer::~RealSoundServer() {
  stop();
  // stop() leaves the bus running so that a later start() can reuse it; it ends here, after the
  // programs connected to it.
  end_process(bus_pid_);
}

std::map<std::string, std::string> RealSoundServer::environment() const {
  return {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
          {"HOME", (dir_ / "home").string()},
          {"XDG_CONFIG_HOME", (dir_ / "config").string()},
          {"XDG_STATE_HOME", (dir_ / "state").string()},
          {"XDG_DATA_HOME", (dir_ / "data").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "run/bus").string()}};
}

// Changes the environment of the whole process, so call it before other threads may be reading it
// and before an audio library has picked its server.
void RealSoundServer::use_from_this_process() const {
  for (const char* name : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "SDL_AUDIODRIVER"}) ::unsetenv(name);
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
}

pid_t RealSoundServer::spawn(const std::vector<std::string>& argv, const std::string& log_name) const {
  return ChildProcess::start(environment(), argv, false, false, dir_ / "logs" / log_name).pid;
}

// Returns the standard output only when the program exits with 0. A failed start, a passed
// deadline, a signal or any other exit code gives nullopt.
std::optional<std::string> RealSoundServer::run(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds deadline) const {
  ChildProcess child = ChildProcess::start(environment(), argv, false, true, dir_ / "logs" / "tools.log");
  if (child.pid <= 0) return std::nullopt;
  std::string text;
  const auto until = std::chrono::steady_clock::now() + deadline;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child.finish();
      return std::nullopt;
    }
    pollfd fd{child.out_fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check. When the program closes
    // its output, poll reports the hang-up and read() returns 0, which ends the loop.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(child.out_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out_fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// The cheap socket check comes first and spares two process starts while the server is coming up.
// The sink must then be the default both in PipeWire's metadata and through the Pulse interface,
// because clients may come in by either.
bool RealSoundServer::ready() const {
  if (!std::filesystem::exists(dir_ / "run/pulse/native")) return false;
  auto sink = run({"pw-metadata", "-n", "default", "0", "default.audio.sink"}, std::chrono::seconds(2));
  if (!sink || sink->find(kSinkName) == std::string::npos) return false;
  auto pulse = run({"pactl", "get-default-sink"}, std::chrono::seconds(2));
  return pulse && pulse->find(kSinkName) != std::string::npos;
}

bool RealSoundServer::start(std::chrono::milliseconds deadline) {
  if (running()) return true;
  why_.clear();
  // Each run its own D-Bus: WirePlumber needs one, and the caller's session
  // (if any) is not ours to use.
  if (bus_pid_ <= 0) {
    bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                      "--address=unix:path=" + (dir_ / "run/bus").string()},
                     "dbus.log");
    if (!wait_until([&] { return std::filesystem::exists(dir_ / "run/bus"); }, deadline)) {
      why_ = "dbus-daemon did not start";
      return false;
    }
  }
  // Left behind by a killed server, they would make the next one refuse.
  for (const char* stale : {"pipewire-0", "pipewire-0.lock", "pulse"})
    std::filesystem::remove_all(dir_ / "run" / stale);
  // The order of the three push_back calls fixes the slots: hang(), let_go() and end() use a
  // Program's numeric value as the index into pids_.
  pids_.push_back(spawn({"pipewire"}, "pipewire.log"));
  // This wait depends on the stale socket having been removed above; a leftover file would satisfy
  // it at once.
  if (!wait_until([&] { return std::filesystem::exists(dir_ / "run/pipewire-0"); }, deadline)) {
    why_ = "pipewire did not start (see " + (dir_ / "logs/pipewire.log").string() + ")";
    stop();
    return false;
  }
  pids_.push_back(spawn({"wireplumber"}, "wireplumber.log"));
  pids_.push_back(spawn({"pipewire-pulse"}, "pipewire-pulse.log"));
  if (!wait_until([&] { return ready(); }, deadline)) {
    why_ = "the test sink did not become the default output (see " + (dir_ / "logs").string() + ")";
    stop();
    return false;
  }
  return true;
}

void RealSoundServer::stop() {
  // The reverse of the start order, as the user's service manager does.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    if (*it > 0) ::kill(*it, SIGCONT);  // a hung one would not hear SIGTERM
    end_process(*it);
  }
  pids_.clear();
}

void RealSoundServer::hang(Program program) const {
  if (const auto at = static_cast<size_t>(program); at < pids_.size() && pids_[at] > 0) ::kill(pids_[at], SIGSTOP);
}

void RealSoundServer::let_go(Program program) const {
  if (const auto at = static_cast<size_t>(program); at < pids_.size() && pids_[at] > 0) ::kill(pids_[at], SIGCONT);
}

// The slot is set to -1 and not erased, so the other programs keep their index. A stopped process
// would not act on SIGTERM, hence let_go() first.
void RealSoundServer::end(Program program) {
  if (const auto at = static_cast<size_t>(program); at < pids_.size()) {
    let_go(program);
    end_process(std::exchange(pids_[at], -1));
  }
}

SinkRecorder::SinkRecorder(const RealSoundServer& server) {
  // The low latency keeps blocks short, which keeps arrival times close to the sound: 5 ms at
  // 48000 Hz is 240 frames.
  parec_ = ChildProcess::start(server.environment(),
                               {"parec", std::string("--device=") + RealSoundServer::kSinkName + ".monitor", "--raw",
                                "--format=float32le", "--channels=2", "--rate=48000", "--latency-msec=5"},
                               false, true, server.dir() / "logs" / "parec.log");
  if (parec_.pid > 0) reader_ = std::thread([this] { read_loop(); });
}

SinkRecorder::~SinkRecorder() {
  ::kill(parec_.pid, SIGTERM);
  // Once parec has ended, read() returns 0 and the reader leaves its loop. The join comes before
  // finish(), which closes the descriptor the reader uses.
  if (reader_.joinable()) reader_.join();
  parec_.finish();
}

void SinkRecorder::read_loop() {
  std::vector<char> buffer(1 << 16);
  std::string partial;  // bytes of a frame split across reads
  for (;;) {
    const ssize_t n = ::read(parec_.out_fd, buffer.data(), buffer.size());
    if (n <= 0) return;
    // Taken before the lock, so that waiting for an analysis method does not make the block look
    // later than it was.
    const auto arrived = Clock::now();
    partial.append(buffer.data(), static_cast<size_t>(n));
    // A frame has 8 bytes. If 20 bytes are held, 2 frames are stored and 4 bytes wait in `partial`
    // for the next read.
    const size_t whole = partial.size() / (2 * sizeof(float));
    if (whole == 0) continue;
    std::lock_guard lock(mutex_);
    const size_t at = samples_.size();
    samples_.resize(at + whole * 2);
    std::memcpy(samples_.data() + at, partial.data(), whole * 2 * sizeof(float));
    partial.erase(0, whole * 2 * sizeof(float));
    // Each entry pairs the total frame count after the block with its arrival. The counts strictly
    // rise, which the binary search in time_of() needs.
    blocks_.emplace_back(samples_.size() / 2, arrived);
  }
}

bool SinkRecorder::wait_until_recording(std::chrono::milliseconds deadline) {
  // A twentieth of a second of sound shows that data is really flowing, not merely that parec was
  // started.
  return wait_until([&] { return frames() >= RealSoundServer::kRate / 20; }, deadline);
}

size_t SinkRecorder::frames() const {
  std::lock_guard lock(mutex_);
  return samples_.size() / 2;
}

std::vector<float> SinkRecorder::samples(size_t from, size_t to) const {
  std::lock_guard lock(mutex_);
  // An end beyond the recording is cut back to it, and an empty or reversed range gives an empty
  // vector.
  to = std::min(to, samples_.size() / 2);
  if (from >= to) return {};
  return {samples_.begin() + static_cast<std::ptrdiff_t>(from * 2), samples_.begin() + static_cast<std::ptrdiff_t>(to * 2)};
}

SinkRecorder::Clock::time_point SinkRecorder::time_of(size_t frame) const {
  std::lock_guard lock(mutex_);
  // Finds the first block that ends after the frame and counts back from its arrival. With blocks
  // ending at 240 and 480, frame 300 lies 180 frames before the second end, so 3.75 ms earlier at
  // 48000 Hz. A frame not recorded yet gives time_point::max().
  auto block = std::upper_bound(blocks_.begin(), blocks_.end(), frame,
                                [](size_t f, const auto& b) { return f < b.first; });
  if (block == blocks_.end()) return Clock::time_point::max();
  const double later = static_cast<double>(block->first - frame) / RealSoundServer::kRate;
  return block->second - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(later));
}

// The answer is rounded to a block: the end of the first one that arrived at or after `time`, or
// the current end of the recording if there is none.
size_t SinkRecorder::frame_at(Clock::time_point time) const {
  std::lock_guard lock(mutex_);
  for (const auto& [end, arrived] : blocks_)
    if (arrived >= time) return end;
  return samples_.size() / 2;
}

std::vector<SinkRecorder::Onset> SinkRecorder::onsets(size_t from, float threshold,
                                                      std::chrono::milliseconds quiet) const {
  const std::vector<float> s = samples(from);
  const size_t frames = s.size() / 2;
  const auto quiet_frames = static_cast<size_t>(quiet.count() * RealSoundServer::kRate / 1000);
  const size_t peak_frames = RealSoundServer::kRate / 20;
  std::vector<Onset> found;
  size_t quiet_run = quiet_frames;  // the recording's start counts as quiet
  for (size_t i = 0; i < frames; ++i) {
    const bool loud = std::fabs(s[2 * i]) > threshold || std::fabs(s[2 * i + 1]) > threshold;
    if (!loud) {
      ++quiet_run;
      continue;
    }
    // A loud frame starts a new onset only after enough quiet frames in a row, so the zero
    // crossings of a steady tone do not split it as long as `quiet` is longer than those dips. If
    // `from` falls inside a sound, its first loud frame there is reported.
    if (quiet_run >= quiet_frames) {
      Onset onset;
      onset.frame = from + i;
      // Peaks are taken over the first twentieth of a second, or less when the recording ends
      // sooner.
      for (size_t j = i; j < std::min(frames, i + peak_frames); ++j) {
        onset.left_peak = std::max(onset.left_peak, std::fabs(s[2 * j]));
        onset.right_peak = std::max(onset.right_peak, std::fabs(s[2 * j + 1]));
      }
      found.push_back(onset);
    }
    quiet_run = 0;
  }
  for (auto& onset : found) onset.time = time_of(onset.frame);
  return found;
}

// Analyses the recording again from `from` on each try and returns as soon as a loud frame exists,
// so the peaks may cover less than the full window.
std::optional<SinkRecorder::Onset> SinkRecorder::wait_for_onset(size_t from, std::chrono::milliseconds deadline,
                                                                 float threshold) const {
  std::optional<Onset> first;
  wait_until(
      [&] {
        auto all = onsets(from, threshold);
        if (!all.empty()) first = all.front();
        return first.has_value();
      },
      deadline);
  return first;
}

size_t SinkRecorder::longest_quiet_run(size_t from, size_t to, float threshold) const {
  const std::vector<float> s = samples(from, to);
  size_t longest = 0, run = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    // Both channels must be below the threshold; one loud sample on either side restarts the
    // count. The result is in frames.
    run = (std::fabs(s[i]) < threshold && std::fabs(s[i + 1]) < threshold) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::vector<std::pair<size_t, size_t>> SinkRecorder::quiet_runs(size_t from, size_t to, int channel, float threshold,
                                                                size_t shortest) const {
  const std::vector<float> s = samples(from, to);
  std::vector<std::pair<size_t, size_t>> runs;
  size_t run = 0;
  const size_t frames = s.size() / 2;
  // Goes one step past the last frame so that a run reaching the end is closed too. With from =
  // 1000 and quiet frames 10 to 59, i = 60 and run = 50 give the start 1010. Only runs longer than
  // `shortest` are kept.
  for (size_t i = 0; i <= frames; ++i) {
    if (i < frames && std::fabs(s[2 * i + static_cast<size_t>(channel)]) < threshold) {
      ++run;
      continue;
    }
    if (run > shortest) runs.emplace_back(from + i - run, run);
    run = 0;
  }
  return runs;
}

// Counts sign changes on the left channel, two per cycle: 2000 crossings in 48000 frames at 48000
// Hz give 1000 Hz. A near-silent left channel gives 0, as the sign changes of faint noise would
// mean nothing.
double tone_frequency(const std::vector<float>& stereo, int rate) {
  size_t crossings = 0;
  const size_t frames = stereo.size() / 2;
  if (frames < 2 || rms(stereo, 0) < 0.005) return 0;
  for (size_t i = 1; i < frames; ++i)
    if ((stereo[2 * (i - 1)] < 0) != (stereo[2 * i] < 0)) ++crossings;
  return static_cast<double>(crossings) / 2 * rate / static_cast<double>(frames);
}

// Takes every second value starting at `channel` (0 left, 1 right). With no samples it returns 0
// and avoids the division.
double rms(const std::vector<float>& stereo, int channel) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(channel); i < stereo.size(); i += 2, ++n) sum += stereo[i] * stereo[i];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

}  // namespace tarvoss::test
