#pragma once
// Network conditions a test makes for itself on loopback: an address that
// drops every connection attempt, and private copies of the system's name
// files (/etc/hosts, /etc/resolv.conf) and of the network, seen only by the
// calling thread and the threads it starts afterwards.
#include <atomic>
#include <string>
#include <thread>

namespace tarvoss::test {

// A listener whose one queue place is taken by a connection it never
// accepts: Linux then drops every new SYN to that address and port, as a
// broken route or a stale DNS record does.
class SilentAddress {
 public:
  SilentAddress(const std::string& address, unsigned short port);
  ~SilentAddress();
  SilentAddress(const SilentAddress&) = delete;
  SilentAddress& operator=(const SilentAddress&) = delete;
  // Empty when the address drops attempts; else why it could not be made.
  const std::string& problem() const { return problem_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::string problem_;
};

// Moves the calling thread into a mount namespace of its own (root only).
// Empty on success, else the reason (for GTEST_SKIP).
std::string enter_private_mounts();
// In such a namespace: `text` is seen at `target` (a bind mount of a file
// written under `scratch`). Empty on success, else the reason.
std::string mount_file_text(const std::string& scratch, const std::string& target, const std::string& text);
// Takes such a mount away again (nothing when there is none).
void unmount_file(const std::string& target);
// Moves the calling thread into a network namespace of its own with loopback
// up (root only). Empty on success, else the reason.
std::string enter_private_network();

// A name server on 127.0.0.1:53 that takes every query and answers none
// until told to: a lookup through it hangs for the resolver's whole time
// limit. Needs a private network (enter_private_network) and root.
class SilentNameServer {
 public:
  SilentNameServer();
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  const std::string& problem() const { return problem_; }
  int queries() const { return queries_.load(); }
  // From now on every query is answered "no such name", at once.
  void answer_no_such_name() { refuse_ = true; }

 private:
  int socket_ = -1;
  std::string problem_;
  std::atomic<int> queries_{0};
  std::atomic<bool> refuse_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvoss::test
