/*
 * Keeps one copy running per settings folder by pairing a folder lock with a local socket. The
 * constructor builds the socket address from the user id and the folder path, tries the lock
 * without waiting, and opens the listening socket only after getting it. A copy that finds the
 * lock taken connects to the same address, writes a fixed request and waits for a fixed answer,
 * which accept_request sends in the copy that listens.
 */
#include "core/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarvoss::shell {
namespace fs = std::filesystem;

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";

// A stable name for the folder (FNV-1a of its absolute path).
std::string folder_key(const fs::path& dir) {
  std::error_code ec;
  // Links and relative parts are resolved so that two spellings of one folder give the same key;
  // this also works while the last parts of the path do not exist yet.
  fs::path absolute = fs::weakly_canonical(dir, ec);
  if (ec) absolute = dir;
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : absolute.string()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// An abstract socket (no file to leave behind or to write on a read-only
// disk), private to this user by its name and the peer check.
sockaddr_un socket_address(const std::string& name, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  addr.sun_path[0] = '\0';
  name.copy(addr.sun_path + 1, sizeof addr.sun_path - 2);
  // An abstract name is compared over its whole length, zero bytes included, so only the bytes in
  // use are counted: a name of 29 characters gives 2 + 1 + 29 = 32.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof addr.sun_path - 2));
  return addr;
}

bool wait_for(int fd, short events, std::chrono::milliseconds deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(deadline.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & events);
  }
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(const fs::path& settings_dir)
    : address_("tarvoss-" + std::to_string(::getuid()) + "-" + folder_key(settings_dir)) {
  std::error_code ec;
  fs::path locked = settings_dir;
  if (!fs::is_directory(locked, ec)) {
    fs::create_directories(locked.parent_path(), ec);
    // EEXIST means another start made the folder after the check above, so the folder itself can
    // still be locked.
    if (::mkdir(locked.c_str(), 0700) != 0 && errno != EEXIST) locked = locked.parent_path();
  }
  lock_fd_ = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_fd_ < 0) {
    // Nowhere to lock: nothing can be saved there either.
    owner_ = true;
    return;
  }
  owner_ = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
  if (!owner_) return;
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  socklen_t length = 0;
  const sockaddr_un addr = socket_address(address_, length);
  if (listen_fd_ >= 0 &&
      (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(listen_fd_, 4) != 0)) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

SingleInstance::~SingleInstance() {
  // The address is given up before the lock, so the next copy to get the lock does not find the
  // address still in use.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // gives the lock back
}

bool SingleInstance::accept_request() {
  if (listen_fd_ < 0) return false;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  char buffer[sizeof kShowRequest] = {};
  bool shown = false;
  // The wait is bounded because recv on this blocking socket would otherwise hang on a peer that
  // connects and writes nothing.
  if (same_user(fd) && wait_for(fd, POLLIN, std::chrono::milliseconds(500))) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    shown = n == static_cast<ssize_t>(sizeof kShowRequest - 1) && std::memcmp(buffer, kShowRequest, n) == 0;
    if (shown) ::send(fd, kShownAnswer, sizeof kShownAnswer - 1, MSG_NOSIGNAL);
  }
  ::close(fd);
  return shown;
}

bool SingleInstance::ask_running_copy_to_show(std::chrono::milliseconds deadline) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t length = 0;
  const sockaddr_un addr = socket_address(address_, length);
  bool answered = false;
  // A connection succeeds as soon as it is queued, so only the answer shows that the running copy
  // handled the request.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 &&
      ::send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kShowRequest - 1) &&
      wait_for(fd, POLLIN, deadline)) {
    char buffer[sizeof kShownAnswer] = {};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    answered = n == static_cast<ssize_t>(sizeof kShownAnswer - 1) && std::memcmp(buffer, kShownAnswer, n) == 0;
  }
  ::close(fd);
  return answered;
}

}  // namespace tarvoss::shell
