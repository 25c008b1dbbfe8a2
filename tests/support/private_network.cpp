/*
 * Builds network trouble on loopback out of sockets, namespaces and bind mounts. Setup problems
 * are handed back as text, with an empty string for success, so that a test can skip instead of
 * failing. Namespaces come first: mount_file_text relies on enter_private_mounts, and
 * SilentNameServer on enter_private_network, called on the thread that then uses them. The name
 * server answers from a thread of its own, which the test steers through atomic flags.
 */
#include "support/private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace tarvoss::test {

namespace {

// Reads errno, so it has to run before any other call that may change it, such as the close() at
// the end of enter_private_network.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

sockaddr_storage socket_address(const std::string& address, unsigned short port, socklen_t& length) {
  sockaddr_storage storage{};
  if (address.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  return storage;
}

}  // namespace

SilentAddress::SilentAddress(const std::string& address, unsigned short port) {
  socklen_t length = 0;
  sockaddr_storage where = socket_address(address, port, length);
  listener_ = ::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    problem_ = failure("socket");
    return;
  }
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 listener off the IPv4 side of the port, so that the two families can be set up
  // separately.
  if (where.ss_family == AF_INET6) ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&where), length) != 0) {
    problem_ = failure("bind " + address);
    return;
  }
  // Linux calls the accept queue full once it holds more than the backlog, so a backlog of 0 still
  // leaves room for exactly one connection.
  if (::listen(listener_, 0) != 0) {
    problem_ = failure("listen");
    return;
  }
  // The one place in the queue: a connection that is never accepted.
  filler_ = ::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This blocking connect succeeds without an accept(), because the kernel completes the handshake
  // by itself.
  if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&where), length) != 0) {
    problem_ = failure("connect the filler");
  }
}

SilentAddress::~SilentAddress() {
  if (filler_ >= 0) ::close(filler_);
  if (listener_ >= 0) ::close(listener_);
}

std::string enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWNS)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("make / private");
  return {};
}

std::string mount_file_text(const std::string& scratch, const std::string& target, const std::string& text) {
  // The hash gives each target a file name without slashes. A second call for the same target
  // rewrites the same file and stacks another mount on it, of which unmount_file takes off the
  // topmost.
  const std::string file = scratch + "/mounted-" + std::to_string(std::hash<std::string>{}(target));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return "cannot write " + file;
  }
  if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return failure("bind " + target);
  return {};
}

// MNT_DETACH lets the unmount succeed even while some process still has the file open.
void unmount_file(const std::string& target) { ::umount2(target.c_str(), MNT_DETACH); }

std::string enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return failure("unshare(CLONE_NEWNET)");
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string problem;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    problem = failure("SIOCGIFFLAGS lo");
  } else {
    // A new network namespace starts with loopback down. The flags are read first so that IFF_UP
    // is added to them and the rest stay as they were.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) problem = failure("SIOCSIFFLAGS lo");
  }
  ::close(fd);
  return problem;
}

SilentNameServer::SilentNameServer() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  sockaddr_storage where = socket_address("127.0.0.1", 53, length);
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&where), length) != 0) {
    problem_ = failure("bind 127.0.0.1:53");
    return;
  }
  thread_ = std::thread([this] {
    struct Query {
      std::vector<unsigned char> bytes;
      sockaddr_storage from;
      socklen_t from_length;
    };
    std::vector<Query> waiting;
    while (!stop_) {
      // Queries taken before the switch are kept in `waiting` and answered here together; later
      // ones are answered on the round after they arrive.
      if (refuse_) {
        // The query itself as the answer: "response", "recursion
        // available", code 3 (no such name), no records.
        for (Query& query : waiting) {
          // The first two bytes, the query's ID, stay untouched so that the resolver can match the
          // answer. Flag bytes 01 00 go back as 81 83.
          query.bytes[2] = static_cast<unsigned char>(query.bytes[2] | 0x80);
          query.bytes[3] = static_cast<unsigned char>(0x80 | 0x03);
          ::sendto(socket_, query.bytes.data(), query.bytes.size(), 0, reinterpret_cast<sockaddr*>(&query.from),
                   query.from_length);
        }
        waiting.clear();
      }
      pollfd entry{socket_, POLLIN, 0};
      // The 20 ms limit bounds how long a change of stop_ or refuse_ goes unnoticed when no query
      // comes in.
      if (::poll(&entry, 1, 20) <= 0) continue;
      Query query{std::vector<unsigned char>(1500), {}, sizeof(sockaddr_storage)};
      ssize_t size = ::recvfrom(socket_, query.bytes.data(), query.bytes.size(), 0,
                                reinterpret_cast<sockaddr*>(&query.from), &query.from_length);
      // A DNS header has 12 bytes; this also drops a failed receive (-1) and guarantees that bytes
      // 2 and 3 exist above.
      if (size < 12) continue;
      query.bytes.resize(static_cast<std::size_t>(size));
      ++queries_;
      waiting.push_back(std::move(query));
    }
  });
}

SilentNameServer::~SilentNameServer() {
  // The thread must be joined before the socket is closed, since it polls that descriptor until it
  // sees stop_.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
}

}  // namespace tarvoss::test
