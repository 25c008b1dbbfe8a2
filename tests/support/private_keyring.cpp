/*
 * Runs a D-Bus session bus of its own and a gnome-keyring-daemon on it, with their files under one
 * folder, apart from the user's keyring. The constructor brings up the bus, which lasts as long as
 * the object; start() and stop() replace the keyring on it, and its data folder stays between
 * runs. Children are started by spawn(), which does not wait for them to be ready, so callers poll
 * for sockets and bus names.
 */
#include "support/private_keyring.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/temp_dir.h"

namespace tarvoss::test {
namespace fs = std::filesystem;

namespace {

// The constructor puts the real path in place of @SOCKET@. The policy lets a client own any name,
// which the keyring needs to claim its own.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Starts `argv` with `env` added, stdin from `input` (when not empty) and
// stdout to `out`; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
            const fs::path& out) {
  // Left at -1 when there is no input; the child then inherits the caller's stdin.
  int in_pipe[2] = {-1, -1};
  if (!input.empty() && ::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    if (in_pipe[0] >= 0) {
      ::dup2(in_pipe[0], 0);
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
    }
    // Both output streams share one file, emptied at each start, which start() searches for the
    // keyring's control line.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // putenv keeps the pointer instead of copying, which is fine here because env lives until the
    // exec.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (in_pipe[0] >= 0) {
    ::close(in_pipe[0]);
    // The close after it gives the child an end of file behind the input.
    [[maybe_unused]] ssize_t n = ::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
  }
  return pid;
}

void end(pid_t& pid) {
  // kill() with 0 or -1 would reach whole groups of processes. Setting pid to -1 at the end makes
  // a second call harmless.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  pid = -1;
}

// Whether the Secret Service's name is taken on the bus at `address`.
bool secrets_on_bus(const std::string& address) {
  const std::string command = "dbus-send --bus='" + address +
                              "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  // A failed command leaves no such text and reads as false, so the caller's polling tries again.
  return out.find("boolean true") != std::string::npos;
}

bool contains(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

}  // namespace

PrivateKeyring::PrivateKeyring(const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_ / "data");
  fs::create_directories(folder_ / "run");
  fs::permissions(folder_ / "run", fs::perms::owner_all);
  const fs::path socket = folder_ / "bus";
  std::string config = kBusConfig;
  config.replace(config.find("@SOCKET@"), 8, socket.string());
  write_file(folder_ / "bus.conf", config);
  bus_pid_ = spawn({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--nopidfile"},
                   {}, "", folder_ / "bus.log");
  bus_address_ = "unix:path=" + socket.string();
  if (!wait_until([&] { return fs::exists(socket); }, std::chrono::seconds(10))) {
    // The destructor does not run when a constructor throws, so the bus is ended here.
    end(bus_pid_);
    throw std::runtime_error("the private bus did not start");
  }
}

PrivateKeyring::~PrivateKeyring() {
  stop();
  end(bus_pid_);
}

void PrivateKeyring::start(bool unlocked) {
  stop();
  const fs::path log = folder_ / "keyring.log";
  std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  // With this option the daemon reads the password from stdin, so input is passed in this case
  // alone.
  if (unlocked) argv.push_back("--unlock");
  keyring_pid_ = spawn(argv,
                       {"DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "XDG_DATA_HOME=" + (folder_ / "data").string(),
                        "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "HOME=" + folder_.string()},
                       unlocked ? "PASS" : "", log);
  // Its control socket appears once it is up (a stale one went with stop()).
  const fs::path control = folder_ / "run" / "keyring" / "control";
  if (!wait_until([&] { return fs::exists(control) || contains(log, "GNOME_KEYRING_CONTROL="); },
                  std::chrono::seconds(20)) ||
      !wait_until([&] { return secrets_on_bus(bus_address_); }, std::chrono::seconds(20))) {
    stop();
    throw std::runtime_error("gnome-keyring did not start");
  }
}

void PrivateKeyring::stop() {
  end(keyring_pid_);
  std::error_code ec;
  // A control socket left behind would make the next start() take the new keyring for ready too
  // early. The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(folder_ / "run" / "keyring", ec);
}

}  // namespace tarvoss::test
