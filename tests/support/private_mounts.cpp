/*
 * Runs test code in forked children, with mounts of their own when asked, and makes a folder there
 * refuse writes. run_with_private_mounts wraps the body in the namespace setup and passes it to
 * run_in_child, which forks, polls for the end and turns the wait status into one number.
 * break_disk belongs inside such a body, since it leaves its mount in place for the namespace to
 * drop. Mount and fill errors are thrown with errno's text.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace tarvoss::test {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

void fill_up(const fs::path& dir) {
  const fs::path filler = dir / ".filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create " + filler.string());
  const std::string block(4096, 'x');
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // Kept because close() may change errno; it is put back before fail(), which reads errno for its
  // message.
  const int error = errno;
  ::close(fd);
  if (error != ENOSPC) {
    errno = error;
    fail("filling " + dir.string() + " ended without ENOSPC");
  }
}

const char* describe(BrokenDisk kind) { return kind == BrokenDisk::kReadOnly ? "read-only folder" : "full disk"; }

int run_in_child(const std::function<int()>& body, std::chrono::milliseconds deadline) {
  // Unwritten stdio text would otherwise be copied into the child and printed twice, as the child
  // flushes too.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    int code = 1;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  bool ended = false;
  wait_until(
      [&] {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        ended = done == child || (done < 0 && errno != EINTR);
        return ended;
      },
      deadline);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return 124;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The way shells report it: a child ended by SIGSEGV (11) gives 139.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int run_with_private_mounts(const std::function<int()>& body, std::chrono::milliseconds deadline) {
  return run_in_child(
      [&] {
        // MS_PRIVATE matters because a new namespace copies the propagation of its parent; under a
        // shared root the body's mounts would show up outside.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          return kNoMountNamespace;
        }
        return body();
      },
      deadline);
}

void break_disk(const fs::path& dir, BrokenDisk kind) {
  if (kind == BrokenDisk::kReadOnly) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("bind " + dir.string());
    // The read-only flag needs this second call, as Linux ignores it while making the bind mount.
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      fail("read-only " + dir.string());
    }
    return;
  }
  // Keep what the folder holds: copy it aside, mount the small tmpfs over
  // the folder, copy it back, then fill what is left.
  const fs::path stash = fs::temp_directory_path() / ("tarvoss-stash-" + std::to_string(::getpid()));
  fs::remove_all(stash);
  fs::copy(dir, stash, fs::copy_options::recursive);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) fail("tmpfs on " + dir.string());
  fs::copy(stash, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(stash);
  fill_up(dir);
}

}  // namespace tarvoss::test
