#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvoss::test {

// Debian's real speech-dispatcher, started for one test on its own socket
// and configuration, whose only voice (support/speechd/logging-voice) writes
// down when each text begins and ends and takes about as long as a voice
// would. So a test hears what a player would: what was said in full, what was
// cut off (begun, never ended) and what was dropped (never begun).
class RealSpeechDispatcher {
 public:
  struct Heard {
    std::string event;  // "begin" or "end"
    double time;        // seconds since the epoch
    std::string text;
    // For "begin": how the voice was told to say it, e.g. "rate=0 pitch=0
    // volume=100 voice=logging language=en module=logging-voice".
    std::string with;
  };

  // Starts the daemon in `dir` and waits until it accepts connections.
  explicit RealSpeechDispatcher(std::filesystem::path dir);
  ~RealSpeechDispatcher();
  RealSpeechDispatcher(const RealSpeechDispatcher&) = delete;
  RealSpeechDispatcher& operator=(const RealSpeechDispatcher&) = delete;

  static bool installed();
  bool running() const { return pid_ > 0; }
  // Ends the daemon with its output module and voice: SIGTERM as a restart
  // by the user's service manager does, SIGKILL as a crash. start() starts a
  // new one on the same socket (its log begins afresh) and waits until it
  // accepts connections; false when it did not come up.
  void stop(int signal);
  bool start();
  // "unix_socket:<path>", the form SPEECHD_ADDRESS and the speaker take.
  std::string address() const { return "unix_socket:" + (dir_ / "speechd.sock").string(); }
  std::vector<Heard> heard() const;
  // Texts said to their end, in the order they began.
  std::vector<std::string> said_in_full() const;
  // Texts begun but not (yet) ended.
  std::vector<std::string> cut_off() const;
  // How the last text equal to `text` was begun (see Heard::with); empty
  // when it was not begun.
  std::string spoken_with(const std::string& text) const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace tarvoss::test
