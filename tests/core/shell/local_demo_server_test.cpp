/*
 * Checks where the demo server program is looked for, and how a LocalDemoServer starts, stops and
 * fails. The lookup test builds throwaway folder trees, while the other tests run real child
 * processes: the server at TARVOSS_DEMO_SERVER, or small scripts that never serve. Whether a
 * process has ended is judged from outside, by signal 0 to its pid or by its port no longer
 * accepting.
 */
#include "core/shell/local_demo_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_port.h"
#include "support/temp_dir.h"

namespace tarvoss {
namespace {

namespace fs = std::filesystem;
using shell::LocalDemoServer;

// chmod ignores the umask, unlike a mode given at creation, so the executable bit is exactly what
// the case asks for.
void make_file(const fs::path& path, const std::string& text, bool executable) {
  fs::create_directories(path.parent_path());
  test::write_file(path, text);
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(FindDemoServer, LooksInTheProgramsOwnTreeOnly) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, bool>> files;  // path under the root, executable
    const char* program;
    const char* found;  // nullptr: none
  };
  const Case cases[] = {
      {"installed tree", {{"usr/bin/tarvoss-demo-server", true}}, "usr/games/tarvoss", "usr/bin/tarvoss-demo-server"},
      {"build tree", {{"build/src/demo_server/tarvoss-demo-server", true}}, "build/src/tarvoss",
       "build/src/demo_server/tarvoss-demo-server"},
      {"both: the installed place first",
       {{"usr/bin/tarvoss-demo-server", true}, {"usr/games/demo_server/tarvoss-demo-server", true}},
       "usr/games/tarvoss", "usr/bin/tarvoss-demo-server"},
      {"not executable", {{"usr/bin/tarvoss-demo-server", false}}, "usr/games/tarvoss", nullptr},
      {"a folder of that name", {{"usr/bin/tarvoss-demo-server/x", true}}, "usr/games/tarvoss", nullptr},
      {"elsewhere on the machine only", {{"opt/bin/tarvoss-demo-server", true}}, "usr/games/tarvoss", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir root;
    for (const auto& [file, executable] : c.files) make_file(root / file, "#!/bin/sh\n", executable);
    // Only a path is passed: no case creates the program itself. In "installed tree" even
    // usr/games is absent, so a path through usr/games/.. resolves only after lexical normalising.
    const auto found = shell::find_demo_server(root / c.program);
    if (c.found) {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, (root / c.found).lexically_normal());
    } else {
      EXPECT_FALSE(found) << *found;
    }
  }
}

TEST(LocalDemoServer, ServesOnLoopbackUntilStopped) {
  LocalDemoServer server(TARVOSS_DEMO_SERVER, std::chrono::seconds(20));
  ASSERT_GT(server.port(), 0);
  EXPECT_TRUE(server.running());
  EXPECT_TRUE(test::loopback_port_accepts(server.port()));
  const pid_t pid = server.pid();
  server.stop();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(test::loopback_port_accepts(server.port()));
  // Signal 0 delivers nothing and only asks whether the pid exists. An unreaped child still
  // exists, so stop() must also have waited for it.
  EXPECT_NE(::kill(pid, 0), 0) << "the process is still there";
  server.stop();  // again: nothing happens
}

TEST(LocalDemoServer, AProgramThatDoesNotServeGivesAReasonAndLeavesNothingRunning) {
  test::TempDir folder;
  // exec keeps the shell's pid, so the number in the file belongs to the sleeping process. Nothing
  // goes to standard output.
  make_file(folder / "silent", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n", true);
  make_file(folder / "chatty", "#!/bin/sh\necho hello\nexec sleep 60\n", true);
  struct Case {
    fs::path program;
    const char* reason;
  };
  const Case cases[] = {
      {"/bin/false", "The demo server did not start: it ended with code 1."},
      {folder / "missing", "The demo server did not start: it ended with code 127."},
      {folder / "chatty", "The demo server named no port."},
      {folder / "silent", "The demo server did not start in time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string());
    try {
      // The limit must leave silent time to write its pid file, which is read after the loop.
      LocalDemoServer server(c.program, std::chrono::milliseconds(1500));
      ADD_FAILURE() << "started, on port " << server.port();
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.reason);
    }
  }
  // The one that never answered was ended, not left behind.
  const pid_t silent = std::stoi(test::read_file(folder / "pid"));
  EXPECT_NE(::kill(silent, 0), 0);
}

// However the client ends (here: at once, skipping every destructor), its
// demo server ends with it.
TEST(LocalDemoServer, EndsWithTheProcessThatStartedIt) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    ::close(report[0]);
    int started[2] = {0, 0};  // port, pid
    try {
      // A local object would be destroyed at the end of the try block. Made with new and never
      // deleted, it is still there when _exit ends the client.
      auto* server = new LocalDemoServer(TARVOSS_DEMO_SERVER, std::chrono::seconds(20));
      started[0] = server->port();
      started[1] = server->pid();
    } catch (...) {
    }
    (void)!::write(report[1], started, sizeof started);
    ::_exit(0);
  }
  ::close(report[1]);
  int started[2] = {0, 0};
  // Both ints go out in one write far below PIPE_BUF, so one read gets them whole. If the
  // constructor threw, they are zeros and the port check below fails.
  ASSERT_EQ(::read(report[0], started, sizeof started), static_cast<ssize_t>(sizeof started));
  ::close(report[0]);
  int status = 0;
  ::waitpid(client, &status, 0);
  const int port = started[0];
  ASSERT_GT(port, 0);
  // Asks the port, not the pid: the orphaned server is no child of this process, which cannot reap
  // it.
  const bool ended = test::wait_until([&] { return !test::loopback_port_accepts(port); }, std::chrono::seconds(10));
  EXPECT_TRUE(ended) << "the demo server still listens after its client ended";
  if (!ended) ::kill(started[1], SIGKILL);
}

}  // namespace
}  // namespace tarvoss
