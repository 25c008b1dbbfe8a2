/*
 * Runs speech-dispatcher as a child process group and turns the log of its voice into answers
 * about what was spoken. start() forks a shell for the starter script and waits for the socket
 * file, while stop() ends the group and reaps the child, after which start() may run again. Each
 * query rereads speech.log through heard(), so it shows what had been logged at that moment.
 */
#include "support/real_speechd.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "support/temp_dir.h"

namespace tarvoss::test {

namespace {

std::filesystem::path starter() {
  return std::filesystem::path(TARVOSS_TEST_SOURCE_DIR) / "support" / "speechd" / "start-speech-dispatcher";
}

}  // namespace

bool RealSpeechDispatcher::installed() {
  return ::access("/usr/bin/speech-dispatcher", X_OK) == 0 &&
         std::filesystem::exists("/usr/lib/speech-dispatcher-modules/sd_generic");
}

RealSpeechDispatcher::RealSpeechDispatcher(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  start();
}

bool RealSpeechDispatcher::start() {
  if (pid_ > 0) return true;
  // Left behind by a killed daemon, the socket would look ready at once.
  for (const char* stale : {"speechd.sock", "speechd.pid"}) std::filesystem::remove(dir_ / stale);
  std::string script = starter().string();
  std::string folder = dir_.string();
  std::string out = (dir_ / "daemon.out").string();
  pid_ = ::fork();
  // The child leads its own process group, so kill(-pid_) reaches what the script starts but not
  // the test process.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::execl("/bin/sh", "sh", script.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The daemon is ready once its socket exists; a moment later it accepts.
  if (!wait_until([&] { return std::filesystem::exists(dir_ / "speechd.sock"); }, std::chrono::seconds(15))) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return pid_ > 0;
}

RealSpeechDispatcher::~RealSpeechDispatcher() { stop(SIGTERM); }

void RealSpeechDispatcher::stop(int signal) {
  if (pid_ <= 0) return;
  // The whole group: the daemon, its output module and a voice mid-sentence.
  ::kill(-pid_, signal);
  // A successful poll also reaps the child; group members that outlive it get the SIGKILL further
  // down.
  bool gone = wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5));
  if (!gone) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::kill(-pid_, SIGKILL);
  // Makes running() false, lets start() fork again and turns a repeated stop() into a no-op.
  pid_ = -1;
}

std::vector<RealSpeechDispatcher::Heard> RealSpeechDispatcher::heard() const {
  std::vector<Heard> result;
  std::ifstream in(dir_ / "speech.log");
  std::string line;
  // Settings from a "with" line wait here for the next "begin", which takes them and leaves this
  // empty, so they never carry over to a later text.
  std::string with;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Heard h;
    fields >> h.event >> h.time;
    // Takes the rest of the line, so spaces inside the text survive.
    std::getline(fields >> std::ws, h.text);
    if (h.event == "with") with = std::move(h.text);
    if (h.event == "begin") h.with = std::exchange(with, {});
    if (h.event == "begin" || h.event == "end") result.push_back(std::move(h));
  }
  return result;
}

namespace {

// A voice says one text at a time, so a begun text was said in full when the
// next event is its end.
std::vector<std::string> begun_texts(const std::vector<RealSpeechDispatcher::Heard>& events, bool ended) {
  std::vector<std::string> result;
  // For begin A, begin B, end B, A counts as cut off and B as said in full. A begin that is the
  // last event counts as cut off too.
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].event != "begin") continue;
    bool said = i + 1 < events.size() && events[i + 1].event == "end" && events[i + 1].text == events[i].text;
    if (said == ended) result.push_back(events[i].text);
  }
  return result;
}

}  // namespace

std::vector<std::string> RealSpeechDispatcher::said_in_full() const { return begun_texts(heard(), true); }

std::vector<std::string> RealSpeechDispatcher::cut_off() const { return begun_texts(heard(), false); }

std::string RealSpeechDispatcher::spoken_with(const std::string& text) const {
  std::string with;
  // There is no early exit, so a later begin of the same text overwrites the earlier one.
  for (auto& h : heard())
    if (h.event == "begin" && h.text == text) with = h.with;
  return with;
}

}  // namespace tarvoss::test
