#pragma once
// One running copy of the client per settings folder. Two copies on one home
// folder would each save the whole record they read at start, so one would
// drop what the other saved (a trusted certificate, a refresh token, the last
// server). The first copy holds a lock on the settings folder for its whole
// life and listens on a local socket; a later start finds the lock taken,
// asks the running copy to come to the front, and ends.
#include <chrono>
#include <filesystem>
#include <string>

namespace tarvoss::shell {

class SingleInstance {
 public:
  // Takes the lock on `settings_dir` (created, private, when it is missing;
  // its parent is locked when it cannot be created).
  explicit SingleInstance(const std::filesystem::path& settings_dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this is the only copy (it holds the lock).
  bool first() const { return lock_fd_ >= 0 && owner_; }
  // First copy: the socket later starts write to (readable when one waits),
  // or -1 when it could not be opened.
  int listen_fd() const { return listen_fd_; }
  // First copy: takes one waiting request and answers it; true when it was a
  // request to come to the front.
  bool accept_request();
  // Later copy: asks the running copy to come to the front; true when it
  // answered within `deadline`.
  bool ask_running_copy_to_show(std::chrono::milliseconds deadline) const;

 private:
  std::string address_;
  int lock_fd_ = -1;
  bool owner_ = false;
  int listen_fd_ = -1;
};

}  // namespace tarvoss::shell
