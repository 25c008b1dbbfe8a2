#pragma once
// The demo server the client starts for a player who has no server yet:
// tarvoss-demo-server from the client's own tree, on a free loopback port,
// for this run of the client only.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace tarvoss::shell {

// Where the demo server lies beside the client: `<program folder>/../bin`
// (an installed tree, where the client is /usr/games/tarvoss and the server
// /usr/bin/tarvoss-demo-server), else `<program folder>/demo_server` (the
// build tree). Absent when neither holds an executable file.
std::optional<std::filesystem::path> find_demo_server(const std::filesystem::path& program_file);

// One running demo server, ended when the object goes. The process is also
// told to end when the client ends in any other way (a crash, a kill), so it
// never outlives the client that started it.
class LocalDemoServer {
 public:
  // Starts `program --host 127.0.0.1 --port 0` and waits, `deadline` at most,
  // for it to name the port it listens on. Throws std::runtime_error with a
  // sentence a player can read when it does not. Call it from a thread that
  // lives as long as the process (the user-interface thread): the server is
  // told to end when that thread ends.
  LocalDemoServer(const std::filesystem::path& program, std::chrono::milliseconds deadline);
  ~LocalDemoServer();
  LocalDemoServer(const LocalDemoServer&) = delete;
  LocalDemoServer& operator=(const LocalDemoServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Whether the process still runs (an ended one is reaped here).
  bool running();
  // Asks it to stop (SIGTERM: it tells its players and closes), waits up to
  // `grace`, then kills it. Does nothing once it has ended.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tarvoss::shell
