#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvoss::test {

// A stand-in for speech-dispatcher on a Unix socket: it speaks enough SSIP
// for libspeechd and records what the client asked for, in order, and reports
// each text's end at once. It sees what we send, not what a player hears:
// tests of what is heard (priorities, cuts, the screen reader beside us) run
// against the real daemon (support/real_speechd.h).
class FakeSsipServer {
 public:
  // `on_event`, when given, also receives every event as it happens (on the
  // client's reader thread).
  explicit FakeSsipServer(std::filesystem::path socket_path,
                          std::function<void(const std::string&)> on_event = {});
  ~FakeSsipServer();
  // "unix_socket:<path>", the form SPEECHD_ADDRESS and the speaker take.
  std::string address() const { return "unix_socket:" + path_.string(); }
  // Events so far: "say:<text>" and "cancel".
  std::vector<std::string> events() const;
  int connections() const;

 private:
  void serve();
  void handle(int fd);
  void record(std::string event);

  std::filesystem::path path_;
  std::function<void(const std::string&)> on_event_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  int connections_ = 0;
  std::vector<std::thread> clients_;
  std::thread thread_;
};

}  // namespace tarvoss::test
