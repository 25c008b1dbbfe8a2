/*
 * Finds the demo server program, runs it as a child process and learns its port from the child's
 * standard output. The constructor forks, reads a pipe until a full line has come, and either
 * keeps the port or ends the child and throws. After that `pid_` is the shared state: above zero
 * it names a child not yet reaped, and -1 means there is nothing left to signal or wait for.
 * `stop` relies on `running` to reap the child, so both may change `pid_`.
 */
#include "core/shell/local_demo_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/common/i18n.h"
#include "core/common/logging.h"

namespace tarvoss::shell {
namespace fs = std::filesystem;
namespace {

// The error_code overload turns a missing path into false instead of an exception. The
// regular-file test is needed because directories can pass X_OK too.
bool is_executable_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// For the log.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "it ended with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

// Why the demo server stopped before it listened, from its wait status.
std::string start_failure(int status) {
  if (WIFEXITED(status)) {
    return i18n::fill(i18n::tr("The demo server did not start: it ended with code %s."),
                      {std::to_string(WEXITSTATUS(status))});
  }
  if (WIFSIGNALED(status)) {
    return i18n::fill(i18n::tr("The demo server did not start: it was ended by signal %s."),
                      {std::to_string(WTERMSIG(status))});
  }
  return i18n::tr("The demo server did not start: it ended.");
}

// Between fork and exec only async-signal-safe calls: the client has other
// threads, whose locks the child's copy may hold.
[[noreturn]] void run_child(const char* program, char* const* argv, int out, int null_in, pid_t parent) {
  // Ended with the client, however the client ends.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the client ended before prctl took effect, no death signal would come; a changed parent pid
  // reveals that case.
  if (::getppid() != parent) ::_exit(127);
  ::dup2(null_in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  // The client's sockets, pipes and files are none of the server's business.
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  // A blocked mask and ignored signals survive exec, so the server would otherwise inherit the
  // client's.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &plain, nullptr);
  ::execv(program, argv);
  ::_exit(127);
}

}  // namespace

std::optional<fs::path> find_demo_server(const fs::path& program_file) {
  const fs::path folder = program_file.parent_path();
  for (const fs::path& candidate : {folder.parent_path() / "bin" / "tarvoss-demo-server",
                                    folder / "demo_server" / "tarvoss-demo-server"}) {
    if (is_executable_file(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

LocalDemoServer::LocalDemoServer(const fs::path& program, std::chrono::milliseconds deadline) {
  const std::string path = program.string();
  std::vector<std::string> words = {path, "--host", "127.0.0.1", "--port", "0"};
  std::vector<char*> argv;
  // The pointers refer into `words`, which must stay unchanged until the fork. The list is built
  // here because allocating in the child is not async-signal-safe.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error(i18n::fill(i18n::tr("No pipe for the demo server: %s."), {std::strerror(errno)}));
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  // When /dev/null cannot be opened there is no fork, and errno still holds open's reason for the
  // shared error path below.
  pid_ = null_in < 0 ? -1 : ::fork();
  if (pid_ == 0) run_child(path.c_str(), argv.data(), pipe_ends[1], null_in, parent);
  // Saved first, since the closes may change errno. The parent's write end has to be closed, or
  // read would never report the end of the child's output.
  const int fork_error = errno;
  ::close(pipe_ends[1]);
  if (null_in >= 0) ::close(null_in);
  if (pid_ < 0) {
    ::close(pipe_ends[0]);
    throw std::runtime_error(
        i18n::fill(i18n::tr("The demo server could not be started: %s."), {std::strerror(fork_error)}));
  }

  // It writes "listening PORT" once it accepts connections, and nothing else.
  std::string said;
  std::string failure;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (said.find('\n') == std::string::npos) {
    // Recomputed on each pass, so interrupted polls and partial lines do not extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = i18n::tr("The demo server did not start in time.");
      break;
    }
    pollfd wait{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[128];
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means that no write end is open any more. Reaping gives the reason: a failed
    // execv, for example, shows as code 127. With `pid_` at -1, the later stop does nothing.
    if (got <= 0) {
      int status = 0;
      failure = ::waitpid(pid_, &status, 0) == pid_ ? start_failure(status)
                                                     : std::string(i18n::tr("The demo server did not start."));
      pid_ = -1;
      break;
    }
    said.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_ends[0]);
  if (failure.empty()) {
    const std::string prefix = "listening ";
    // "listening 40123" and a newline gives 40123, as atoi starts after the prefix and stops at
    // the newline. Without the prefix the port stays 0 and is refused.
    if (said.rfind(prefix, 0) == 0) port_ = std::atoi(said.c_str() + prefix.size());
    if (port_ <= 0 || port_ > 65535) failure = i18n::tr("The demo server named no port.");
  }
  if (!failure.empty()) {
    // A throwing constructor never reaches the destructor, so the child must be ended here.
    stop(std::chrono::seconds(1));
    throw std::runtime_error(failure);
  }
  logging::debug("demo server " + std::to_string(pid_) + " listens on 127.0.0.1:" + std::to_string(port_));
}

LocalDemoServer::~LocalDemoServer() { stop(); }

bool LocalDemoServer::running() {
  // waitpid would take -1 or 0 to mean a group of children, not this one.
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == 0) return true;
  if (reaped == pid_) logging::debug("the demo server ended: " + describe_status(status));
  // A reaped pid can be reused by the system, so it must not be signalled again.
  pid_ = -1;
  return false;
}

void LocalDemoServer::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  // A grace of zero skips this loop, and SIGKILL follows at once.
  while (std::chrono::steady_clock::now() < end) {
    if (!running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace tarvoss::shell
