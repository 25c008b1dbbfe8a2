// The real client, end to end: starts the built program against a WebSocket
// server and a stand-in speech daemon in this process, logs in by pressing
// Enter in the login dialog, and times what a player waits for. Each packet
// is followed by a `speak`; the time until that speech request reaches the
// speech daemon, minus the time of a `speak` alone, is the packet's cost.
// Run it through bench/session_bench.sh (display, D-Bus, keyring and the
// accessibility bus); it is a benchmark, never a test.
//
//   session_bench --client BIN [--runs N] [--samples N] [--start-only] [--audio-load]
//
// --start-only times the start to the login dialog and stops there (for a
// program that shows a dialog of that title and nothing more).
// --audio-load gives the client a sounds folder of its own (so its usual
// sounds are not there) and also times a key press while the server starts a
// new ten-minute WAV as music and 20 sounds never played before.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "support/fake_ssip.h"
#include "support/sound_files.h"
#include "support/ws_test_peer.h"

// POSIX leaves this declaration to the program; start_client() copies the variables from it.
extern char** environ;

namespace {

using tarvoss::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Arrival times of events, keyed by their text, for the waiting side.
class Arrivals {
 public:
  // Called from the servers' callbacks. A second event with the same key overwrites the first
  // time, so keys must be unique or be consumed by wait() in between.
  void note(const std::string& key) {
    std::lock_guard lock(mutex_);
    times_[key] = Clock::now();
    changed_.notify_all();
  }
  // Returns the time stamped by note(), not the time this thread woke up, so the waiter's own
  // scheduling delay stays out of the figures. An event that came before the call returns at once.
  Clock::time_point wait(const std::string& key, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline, [&] { return times_.count(key) > 0; })) {
      throw std::runtime_error("timed out waiting for " + key);
    }
    auto t = times_[key];
    // Consuming the event lets the same key be awaited again, as "keybind f5" is for every sample
    // and "authorize" for every run.
    times_.erase(key);
    return t;
  }
  // Only looks: the event stays for a later wait().
  bool seen(const std::string& key) {
    std::lock_guard lock(mutex_);
    return times_.count(key) > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> times_;
};

// Samples of all runs pooled by name. The order list keeps first appearance for the printed table,
// since the map alone would sort by name.
struct Figures {
  std::map<std::string, std::vector<double>> samples;
  std::vector<std::string> order;
  void add(const std::string& name, double value) {
    if (!samples.count(name)) order.push_back(name);
    samples[name].push_back(value);
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const double rank = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(rank);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}

// Ids depend on the row number alone, so two menus with different tags or a changed row still
// carry the same ids. An unset changed_row equals no index.
json menu_with_ids(const std::string& menu_id, int rows, const std::string& tag,
                   std::optional<int> changed_row = std::nullopt, const std::string& change = {}) {
  json items = json::array();
  for (int i = 0; i < rows; ++i) {
    const std::string text = changed_row == i ? change : "Table " + std::to_string(i) + " " + tag;
    items.push_back(json{{"text", text}, {"id", "t" + std::to_string(i)}});
  }
  return json{{"type", "menu"}, {"menu_id", menu_id}, {"items", items}};
}

// The extra line goes in before row inserted_at, so 5,000 rows become 5,001 items. The tag appears
// only in that line; without it, menus of equal length have identical rows.
json menu_without_ids(const std::string& menu_id, int rows, const std::string& tag,
                      std::optional<int> inserted_at = std::nullopt) {
  json items = json::array();
  for (int i = 0; i < rows; ++i) {
    if (inserted_at == i) items.push_back("Inserted line " + tag);
    items.push_back("Line " + std::to_string(i) + " of the board");
  }
  return json{{"type", "menu"}, {"menu_id", menu_id}, {"items", items}};
}

json speak(const std::string& text) { return json{{"type", "speak"}, {"text", text}}; }

// The colon makes the field name match exactly, and atol skips the blanks after it. A field or
// process that cannot be found gives -1.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// CPU time of the client's main (user-interface) thread so far, in ms: on a
// busy machine wall times wait for the processor, this does not.
double ui_thread_cpu_ms(pid_t pid) {
  // The main thread's id equals the process id, hence the pid twice in the path. The first number
  // in schedstat is the time spent on the processor, in nanoseconds.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

// A library usually has several mappings, so the paths are sorted and counted once each. Searching
// for ".so" anywhere after the slash also finds versioned names such as libc.so.6.
std::size_t mapped_libraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::vector<std::string> libs;
  while (std::getline(in, line)) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) libs.push_back(line.substr(slash));
  }
  std::sort(libs.begin(), libs.end());
  return static_cast<std::size_t>(std::unique(libs.begin(), libs.end()) - libs.begin());
}

// The X server side: which top-level windows appear, focus and key presses.
class Display {
 public:
  Display() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no display");
    // Map events of top-level windows are reported to whoever selected them on the root
    // beforehand, so the Display must exist before the client starts.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
  }
  ~Display() { XCloseDisplay(display_); }

  // Waits for a top-level window with this title to be mapped.
  std::pair<Window, Clock::time_point> wait_mapped(const std::string& title, std::chrono::seconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
      // Xlib may already hold events in its own queue, where poll() on the socket would not see
      // them; the queue is therefore emptied before each poll. Events of other windows are dropped
      // on the way, so windows have to be awaited in the order they appear.
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != MapNotify) continue;
        // Stamped before the title is fetched, which costs a round trip to the X server.
        const auto when = Clock::now();
        char* name = nullptr;
        if (XFetchName(display_, event.xmap.window, &name) && name) {
          const bool match = title == name;
          XFree(name);
          if (match) return {event.xmap.window, when};
        }
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      // The short timeout brings the loop back to check its deadline even when no event comes.
      poll(&fd, 1, 20);
    }
    throw std::runtime_error("the window " + title + " never appeared");
  }

  void focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
  }

  // The key goes through the X server as if typed, to whichever window has the focus, so focus()
  // comes first.
  void press(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

 private:
  ::Display* display_;
};

// The process id in the name keeps simultaneous benchmarks apart.
fs::path make_scratch() {
  const fs::path dir = fs::temp_directory_path() / ("tarvoss-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "home" / ".tarvoss");
  return dir;
}

class Bench {
 public:
  Bench(std::string client, int samples, bool start_only, bool audio_load)
      : client_(std::move(client)),
        samples_(samples),
        start_only_(start_only),
        audio_load_(audio_load),
        scratch_(make_scratch()),
        speech_(scratch_ / "speech.sock", [this](const std::string& event) {
          if (event.rfind("say:", 0) == 0) spoken_.note(event.substr(4));
        }) {
    peer_.set_responder([this](const json& packet) -> std::vector<json> {
      const std::string type = packet.is_object() ? packet.value("type", "") : "";
      if (type == "keybind") received_.note("keybind " + packet.value("key", ""));
      if (type == "authorize") {
        received_.note("authorize");
        return {json{{"type", "authorize_success"}, {"username", "alice"}, {"version", "bench"}},
                speak("ready")};
      }
      return {};
    });
    json account = {{"account_id", "a1"}, {"username", "alice"}, {"password", "secret"}};
    json server = {{"server_id", "s1"},         {"name", "Bench"},
                   {"host", "127.0.0.1"},       {"port", peer_.port()},
                   {"accounts", {{"a1", account}}}, {"last_account_id", "a1"}};
    json identities = {{"last_server_id", "s1"}, {"servers", {{"s1", server}}}};
    std::ofstream(scratch_ / "home" / ".tarvoss" / "identities.json") << identities.dump(2);
    // The accessibility listener counts as a screen reader, which would take
    // the client's lines; the stand-in speech daemon times the direct voice.
    json profiles = {{"client_options_defaults", {{"interface", {{"speak_directly_to_speech_dispatcher", true}}}}},
                     {"server_options", json::object()}};
    std::ofstream(scratch_ / "home" / ".tarvoss" / "option_profiles.json") << profiles.dump(2);
    if (audio_load_) {
      // Every name is new to the client; hard links keep the disk use and
      // the writing time down (the files are in the page cache, as a track
      // played before in the evening would be).
      const fs::path folder = scratch_ / "sounds" / "bench";
      fs::create_directories(folder);
      tarvoss::test::write_tone(folder / "track.wav",
                                {.seconds = 600, .sample_rate = 44100, .channels = 2, .frequency = 220, .amplitude = 0.2});
      tarvoss::test::write_tone(folder / "sound.ogg", {.seconds = 1.0, .sample_rate = 44100, .channels = 2,
                                                      .frequency = 880, .format = tarvoss::test::SoundFormat::kOgg});
    }
  }
  ~Bench() {
    stop_client();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  void run_once(Figures& figures, int run) {
    Display display;
    const auto started = Clock::now();
    start_client();
    const auto [login, login_shown] = display.wait_mapped("Tarvoss Login", std::chrono::seconds(30));
    figures.add("start to the login dialog shown", ms_between(started, login_shown));
    figures.add("shared libraries at the login dialog", static_cast<double>(mapped_libraries(pid_)));
    figures.add("resident memory at the login dialog (MB)", status_kb(pid_, "VmRSS") / 1024.0);
    if (start_only_) {
      stop_client();
      return;
    }

    // The saved account is selected in the tree: Enter logs in.
    display.focus(login);
    for (int attempt = 0; !received_.seen("authorize"); ++attempt) {
      if (attempt == 20) throw std::runtime_error("the login never happened");
      display.press(XK_Return);
      for (int i = 0; i < 10 && !received_.seen("authorize"); ++i) usleep(50'000);
    }
    received_.wait("authorize");
    spoken_.wait("ready");
    const auto main = display.wait_mapped("Tarvoss 11", std::chrono::seconds(30)).first;
    display.focus(main);
    figures.add("resident memory after login (MB)", status_kb(pid_, "VmRSS") / 1024.0);

    // Speech alone, the baseline subtracted from the packet figures below.
    std::vector<double> speak_wall, speak_cpu;
    for (int k = 0; k < samples_; ++k) timed_speak("warm up " + std::to_string(k));
    for (int k = 0; k < samples_ * 2; ++k) {
      const Cost c = timed_speak("speech " + std::to_string(run) + " " + std::to_string(k));
      speak_wall.push_back(c.wall);
      speak_cpu.push_back(c.cpu);
      figures.add("speak -> speech request", c.wall);
      figures.add("speak -> speech request [ui cpu]", c.cpu);
    }
    const Cost base{percentile(speak_wall, 0.5), percentile(speak_cpu, 0.5)};
    // Each packet figure is reported twice: the wall time, and the CPU time
    // of the user-interface thread ("[ui cpu]"), both less a speak's own.
    std::string current;
    auto packet_cost = [&](const json& packet) {
      const Cost c = timed(packet);
      if (!current.empty()) figures.add(current + " [ui cpu]", c.cpu - base.cpu);
      return c.wall - base.wall;
    };
    auto measure = [&](const std::string& name, const json& packet) {
      current = name;
      figures.add(name, packet_cost(packet));
      current.clear();
    };

    packet_cost(menu_with_ids("warm", 1000, "warm"));
    for (int k = 0; k < samples_; ++k) {
      measure("new 1,000-row menu (rebuild)", menu_with_ids("tables " + std::to_string(k), 1000, std::to_string(k)));
    }
    const json resent = menu_with_ids("tables", 1000, "same");
    packet_cost(resent);
    for (int k = 0; k < samples_; ++k) measure("same 1,000-row menu resent unchanged", resent);
    for (int k = 0; k < samples_; ++k) {
      measure("1,000-row menu, one row's text changed",
              menu_with_ids("tables", 1000, "same", 500, "Changed " + std::to_string(k)));
    }
    packet_cost(menu_without_ids("board warm", 5000, "warm"));
    for (int k = 0; k < samples_; ++k) {
      measure("new 5,000-row menu without ids", menu_without_ids("board " + std::to_string(k), 5000, std::to_string(k)));
    }
    const json board = menu_without_ids("board", 5000, "");
    packet_cost(board);
    for (int k = 0; k < samples_; ++k) {
      measure("the same 5,000 rows with one row inserted", menu_without_ids("board", 5000, std::to_string(k), 2500));
      packet_cost(board);
    }

    // A key the server binds: F5 pressed in the menu list.
    for (int k = 0; k < samples_; ++k) {
      const auto pressed = Clock::now();
      display.press(XK_F5);
      figures.add("key press -> keybind on the wire", ms_between(pressed, received_.wait("keybind f5")));
    }
    if (audio_load_) {
      const fs::path folder = scratch_ / "sounds" / "bench";
      for (int k = 0; k < samples_; ++k) {
        const std::string tag = std::to_string(run) + "_" + std::to_string(k);
        fs::create_hard_link(folder / "track.wav", folder / ("track_" + tag + ".wav"));
        for (int i = 0; i < 20; ++i) {
          fs::create_hard_link(folder / "sound.ogg", folder / ("s_" + tag + "_" + std::to_string(i) + ".ogg"));
        }
        peer_.send({{"type", "play_music"}, {"name", "bench/track_" + tag + ".wav"}});
        for (int i = 0; i < 20; ++i) {
          peer_.send({{"type", "play_sound"}, {"name", "bench/s_" + tag + "_" + std::to_string(i) + ".ogg"}, {"volume", 10}});
        }
        // The key comes 20 ms after the packets, once the window has them (a
        // key sent with them would overtake them on the way).
        usleep(20'000);
        const auto pressed = Clock::now();
        display.press(XK_F5);
        figures.add("key -> keybind, new 10-min WAV and 20 sounds loading",
                    ms_between(pressed, received_.wait("keybind f5")));
        timed_speak("settled " + tag);
      }
      figures.add("resident memory after the tracks (MB)", status_kb(pid_, "VmRSS") / 1024.0);
    }
    figures.add("resident memory after login and menus (MB)", status_kb(pid_, "VmRSS") / 1024.0);
    figures.add("peak resident memory (MB)", status_kb(pid_, "VmHWM") / 1024.0);
    stop_client();
  }

 private:
  struct Cost {
    double wall;  // until the speech request arrived
    double cpu;   // of the user-interface thread meanwhile
  };

  // Sends the packet and a speak after it.
  Cost timed(const json& packet) {
    // The counter makes each mark unique, so the wait cannot be satisfied by an earlier packet's
    // speech.
    const std::string text = "mark " + std::to_string(++marks_);
    // Read before the clock starts, so that opening the /proc file is not part of the wall time.
    const double cpu = ui_thread_cpu_ms(pid_);
    const auto sent = Clock::now();
    peer_.send(packet);
    peer_.send(speak(text));
    const auto arrived = spoken_.wait(text);
    return {ms_between(sent, arrived), ui_thread_cpu_ms(pid_) - cpu};
  }

  // The same measurement as timed() with no packet in front, which makes the two comparable.
  Cost timed_speak(const std::string& text) {
    const double cpu = ui_thread_cpu_ms(pid_);
    const auto sent = Clock::now();
    peer_.send(speak(text));
    const auto arrived = spoken_.wait(text);
    return {ms_between(sent, arrived), ui_thread_cpu_ms(pid_) - cpu};
  }

  void start_client() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // Dropped here and set anew below, so the client sees one value of each.
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("SPEECHD_ADDRESS=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + (scratch_ / "home").string());
    env.push_back("SPEECHD_ADDRESS=unix_socket:" + (scratch_ / "speech.sock").string());
    std::vector<char*> envp;
    // Pointers are taken only once env is complete, since growing the vector could move the
    // strings. Both vectors must live until posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = client_;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output of all runs is appended to one log in the scratch directory; the next action sends
    // standard error there too.
    posix_spawn_file_actions_addopen(&actions, 1, (scratch_ / "client.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The program is looked up after this change of directory, so a relative client path would be
    // resolved from the scratch directory.
    posix_spawn_file_actions_addchdir_np(&actions, scratch_.c_str());
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  void stop_client() {
    // Makes a second call harmless, as when the destructor follows a finished run, and keeps
    // kill() from getting 0 or -1, which address whole groups of processes.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the exit, so the next run never overlaps with this client.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string client_;
  int samples_;
  bool start_only_;
  bool audio_load_;
  // Declared before speech_, whose socket path is built from it.
  fs::path scratch_;
  // Both Arrivals stand before the servers whose callbacks write to them: they are built first and
  // destroyed last.
  Arrivals spoken_;
  Arrivals received_;
  tarvoss::test::FakeSsipServer speech_;
  tarvoss::test::WsTestPeer peer_;
  pid_t pid_ = -1;
  int marks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string client;
  int runs = 5;
  int samples = 15;
  bool start_only = false;
  bool audio_load = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--start-only") {
      start_only = true;
      continue;
    }
    if (option == "--audio-load") {
      audio_load = true;
      continue;
    }
    if (i + 1 == argc) {
      client.clear();
      break;
    }
    if (option == "--client") client = argv[++i];
    else if (option == "--runs") runs = std::atoi(argv[++i]);
    else if (option == "--samples") samples = std::atoi(argv[++i]);
  }
  if (client.empty() || runs < 1 || samples < 1) {
    std::fprintf(stderr, "usage: session_bench --client BIN [--runs N] [--samples N] [--start-only] [--audio-load]\n");
    return 2;
  }
  Figures figures;
  try {
    Bench bench(client, samples, start_only, audio_load);
    for (int run = 0; run < runs; ++run) bench.run_once(figures, run);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "session_bench: %s\n", e.what());
    return 1;
  }
  std::printf("%-45s %10s %10s %6s\n", "figure (ms unless named)", "median", "p95", "n");
  for (const auto& name : figures.order) {
    const auto& v = figures.samples[name];
    std::printf("%-45s %10.2f %10.2f %6zu\n", name.c_str(), percentile(v, 0.5), percentile(v, 0.95), v.size());
  }
  return 0;
}
