// What a player hears, on Debian's real speech-dispatcher with a screen
// reader's connection beside ours. The logging voice takes about 60 ms a
// character, so lines here overlap the way server bursts and key presses do.
#include <libspeechd.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <cstdlib>

#include "core/common/json_file.h"
#include "core/speech/speechd_speaker.h"
#include "support/error_capture.h"
#include "support/real_speechd.h"
#include "support/temp_dir.h"

namespace tarvoss {
namespace {

using speech::SpeechDispatcherSpeaker;
using test::RealSpeechDispatcher;
using Texts = std::vector<std::string>;

// Another client of the same daemon speaking the way Orca does: `message`
// priority, and before each new announcement it cancels its own speech.
class ScreenReader {
 public:
  // The address reads unix_socket:/path, and what follows the first colon is the path. Without a
  // colon, npos + 1 wraps to 0 and the whole string is taken. calloc leaves the unused fields
  // null, and strdup gives the struct a name of its own, because SPDConnectionAddress__free
  // releases the name with the struct.
  explicit ScreenReader(const std::string& address) {
    SPDConnectionAddress* a = static_cast<SPDConnectionAddress*>(std::calloc(1, sizeof(SPDConnectionAddress)));
    a->method = SPD_METHOD_UNIX_SOCKET;
    a->unix_socket_name = strdup(address.substr(address.find(':') + 1).c_str());
    char* error = nullptr;
    // SPD_MODE_SINGLE is enough because this client asks for no events. The 0 turns autospawn off,
    // so a wrong address fails instead of starting another daemon.
    connection_ = spd_open2("orca", "test", nullptr, SPD_MODE_SINGLE, a, 0, &error);
    SPDConnectionAddress__free(a);
    std::free(error);
  }
  ~ScreenReader() {
    if (connection_) spd_close(connection_);
  }
  bool connected() const { return connection_ != nullptr; }
  // Needs an open connection, so tests assert connected() first. The cancel reaches only messages
  // of this connection.
  void announce(const std::string& text) {
    spd_cancel(connection_);
    spd_say(connection_, SPD_MESSAGE, text.c_str());
  }

 private:
  SPDConnection* connection_ = nullptr;
};

class HeardSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RealSpeechDispatcher::installed()) << "speech-dispatcher is one of the packages the tests need";
    ASSERT_TRUE(daemon.running()) << test::read_file(dir / "daemon/daemon.out");
  }
  // Reads the daemon's record afresh on each poll. Any earlier line with the same text counts too,
  // so a test should wait for a text it has not used before.
  bool heard_in_full(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return test::wait_until([&] {
      auto said = daemon.said_in_full();
      return std::find(said.begin(), said.end(), text) != said.end();
    }, deadline);
  }
  // Lets a test act while a line is still sounding: it returns at the begin event, not at the end.
  bool begun(const std::string& text) {
    return test::wait_until([&] {
      for (auto& h : daemon.heard())
        if (h.event == "begin" && h.text == text) return true;
      return false;
    });
  }
  // An absent text gives the size of the list, not an error, so wait for it with heard_in_full()
  // first.
  size_t position_in_full(const std::string& text) {
    auto said = daemon.said_in_full();
    return static_cast<size_t>(std::find(said.begin(), said.end(), text) - said.begin());
  }

  // Declared before the daemon, so the folder outlives the daemon that runs in it.
  test::TempDir dir;
  RealSpeechDispatcher daemon{dir / "daemon"};
};

TEST_F(HeardSpeech, BurstOfLinesIsHeardInOrderWithoutCuts) {
  SpeechDispatcherSpeaker speaker({.address = daemon.address(), .autospawn = false});
  Texts lines = {"Connecting to the server", "Connected as alice", "Welcome to the test server"};
  for (auto& line : lines) speaker.speak(line);
  ASSERT_TRUE(heard_in_full(lines.back()));
  // Comparing whole lists shows the order, and also that no line is missing or said twice.
  EXPECT_EQ(daemon.said_in_full(), lines);
  EXPECT_TRUE(daemon.cut_off().empty());
}

TEST_F(HeardSpeech, ScreenReaderGetsInBetweenOurLinesAndCutsNone) {
  SpeechDispatcherSpeaker speaker({.address = daemon.address(), .autospawn = false});
  ScreenReader orca(daemon.address());
  ASSERT_TRUE(orca.connected());
  speaker.speak("first server line is rather long");
  speaker.speak("second server line");
  speaker.speak("third server line");
  // At 60 ms a character this line lasts about 2 s, so the announcement arrives while it sounds
  // and two more lines wait behind it.
  ASSERT_TRUE(begun("first server line is rather long"));
  // The player moves in the menu while the server talks.
  orca.announce("Menu, Play, 1 of 3");
  ASSERT_TRUE(heard_in_full("third server line"));
  ASSERT_TRUE(heard_in_full("Menu, Play, 1 of 3"));
  EXPECT_TRUE(daemon.cut_off().empty());
  // The announcement waits for our current line only, not for all of them.
  EXPECT_EQ(position_in_full("Menu, Play, 1 of 3"), 1u);
}

TEST_F(HeardSpeech, InterruptCutsOurOwnSpeechAndIsHeardNext) {
  SpeechDispatcherSpeaker speaker({.address = daemon.address(), .autospawn = false});
  speaker.speak("a long line of history that the player skips over");
  ASSERT_TRUE(begun("a long line of history that the player skips over"));
  speaker.speak("a waiting line");
  speaker.speak("all. 3 items", /*interrupt=*/true);
  ASSERT_TRUE(heard_in_full("all. 3 items"));
  // The first line had begun, so it counts as cut off. The waiting line never began, so it appears
  // in neither list.
  EXPECT_EQ(daemon.cut_off(), Texts{"a long line of history that the player skips over"});
  EXPECT_EQ(daemon.said_in_full(), Texts{"all. 3 items"});
}

TEST_F(HeardSpeech, InterruptNeverCutsTheScreenReader) {
  SpeechDispatcherSpeaker speaker({.address = daemon.address(), .autospawn = false});
  ScreenReader orca(daemon.address());
  ASSERT_TRUE(orca.connected());
  orca.announce("Tarvoss Login, dialog");
  ASSERT_TRUE(begun("Tarvoss Login, dialog"));
  speaker.speak("Buffer misc muted.", /*interrupt=*/true);
  ASSERT_TRUE(heard_in_full("Buffer misc muted."));
  // The dialog text stands in the list of full lines, so the interrupt did not cut it, and our
  // line came after it.
  EXPECT_EQ(daemon.said_in_full(), (Texts{"Tarvoss Login, dialog", "Buffer misc muted."}));
}

// Orca's settings file with one default voice (`voice` is its JSON object).
std::string orca_settings(const std::string& server, const std::string& voice) {
  // Both arguments are pasted in as raw JSON, so server is either an array or the bare word null.
  return R"({"general": {"speechServerInfo": )" + server + R"(, "voices": {"default": )" + voice +
         R"(}}, "profiles": {"default": {}}, "pronunciations": {}, "keybindings": {}})";
}

const std::string kDaemonDefaults = "rate=0 pitch=0 volume=100 voice=logging language=en module=logging-voice";

TEST_F(HeardSpeech, LinesTakeTheScreenReadersVoiceAndFollowItWhenItChanges) {
  const auto settings = dir / "orca" / "user-settings.conf";
  struct Step {
    const char* what;
    std::string file;  // Orca's settings file as the player leaves it
    std::string line;
    std::string heard_with;
  };
  // The expected numbers follow 2 * rate - 98, 20 * pitch - 90 and 15 * gain - 35. Rate 85 gives
  // 72, pitch 7 gives 50 and gain 8 gives 85; in the second step 99, 2 and 5 give 100, -50 and 40.
  // That step names no voice, only a language, and expects logging-de. The last file breaks off in
  // mid-object, and the line must then use the daemon's defaults, not the voice of the step
  // before.
  const std::vector<Step> steps = {
      {"a fast voice on another module",
       orca_settings(R"(["Other", "other-logging-voice"])",
                     R"({"established": true, "rate": 85, "average-pitch": 7, "gain": 8,
                        "family": {"name": "logging-bright", "lang": "en", "dialect": ""}})"),
       "Welcome to the test server",
       "rate=72 pitch=50 volume=85 voice=logging-bright language=en module=other-logging-voice"},
      {"the player changes rate, pitch, language and module mid-session",
       orca_settings("null", R"({"rate": 99, "average-pitch": 2, "gain": 5, "family": {"lang": "de"}})"),
       "Your turn", "rate=100 pitch=-50 volume=40 voice=logging-de language=de module=logging-voice"},
      {"the file is damaged", "{\"general\": {\"voices\": ", "Game over", kDaemonDefaults},
  };
  test::ErrorCapture errors;
  // Made before the settings file exists, so the speaker has to pick the file up later, when the
  // first step writes it.
  SpeechDispatcherSpeaker speaker({.address = daemon.address(), .autospawn = false, .voice_settings = settings});
  ScreenReader orca(daemon.address());
  ASSERT_TRUE(orca.connected());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    write_file_atomic(settings, step.file);
    speaker.speak(step.line);
    // Waiting for the end keeps the next step from replacing the file while this line is still to
    // be said.
    ASSERT_TRUE(heard_in_full(step.line));
    EXPECT_EQ(daemon.spoken_with(step.line), step.heard_with);
    // The screen reader's own connection keeps its own settings.
    orca.announce(std::string("Orca after ") + step.what);
    ASSERT_TRUE(heard_in_full(std::string("Orca after ") + step.what));
    EXPECT_EQ(daemon.spoken_with(std::string("Orca after ") + step.what), kDaemonDefaults);
  }
  EXPECT_TRUE(daemon.cut_off().empty());
  // Equal first and last positions mean the path is reported at most once. Both are npos when it
  // is never reported, so the next check is needed as well.
  EXPECT_EQ(errors.text().find(settings.string()), errors.text().rfind(settings.string())) << errors.text();
  EXPECT_TRUE(errors.has(settings.string())) << errors.text();
}

TEST_F(HeardSpeech, InterruptAfterAVoiceChangeStillCutsOnlyOurOwnSpeech) {
  const auto settings = dir / "orca" / "user-settings.conf";
  write_file_atomic(settings, orca_settings("null", R"({"rate": 85})"));
  SpeechDispatcherSpeaker speaker({.address = daemon.address(), .autospawn = false, .voice_settings = settings});
  ScreenReader orca(daemon.address());
  ASSERT_TRUE(orca.connected());
  speaker.speak("a long line of history that the player skips over");
  ASSERT_TRUE(begun("a long line of history that the player skips over"));
  orca.announce("Menu, Play, 1 of 3");
  // The voice changes while our line sounds and the announcement waits, so the interrupt has to
  // cancel our speech and take up new settings together.
  write_file_atomic(settings, orca_settings("null", R"({"rate": 40})"));
  speaker.speak("all. 3 items", /*interrupt=*/true);
  ASSERT_TRUE(heard_in_full("all. 3 items"));
  EXPECT_EQ(daemon.cut_off(), Texts{"a long line of history that the player skips over"});
  EXPECT_EQ(daemon.said_in_full(), (Texts{"Menu, Play, 1 of 3", "all. 3 items"}));
  // Rate 40 gives 2 * 40 - 98 = -18. The file names no pitch, yet 10 is expected, not the 0 in
  // kDaemonDefaults.
  EXPECT_EQ(daemon.spoken_with("all. 3 items"), "rate=-18 pitch=10 volume=100 voice=logging language=en module=logging-voice");
}

// The daemon goes away under the client (restarted by the user's service
// manager, or crashed) and comes back on the same socket. No line is lost: the
// line it was saying is said again, then every line sent meanwhile, in order,
// as soon as the new daemon answers; the player is told once that speech is
// unavailable and once that it is back.
TEST_F(HeardSpeech, ADaemonThatRestartsLosesNoLine) {
  struct Case {
    const char* what;
    int signal;
    bool mid_line;  // killed while a long line is being said
  };
  const std::string long_line =
      "The dealer shuffles the deck, deals seven cards to each of the four players and turns the top card over";
  for (const Case& c : {Case{"restarted while idle", SIGTERM, false},
                        Case{"killed in the middle of a long line", SIGKILL, true}}) {
    SCOPED_TRACE(c.what);
    std::mutex mutex;
    std::vector<bool> told;
    // Returns a copy made under the lock, since the listener may run on another thread than the
    // test.
    auto told_now = [&] {
      std::lock_guard lock(mutex);
      return told;
    };
    // Declared after mutex and told, so it is destroyed before the variables its listener refers
    // to.
    SpeechDispatcherSpeaker speaker({.address = daemon.address(), .autospawn = false});
    speaker.set_availability_listener([&](bool available) {
      std::lock_guard lock(mutex);
      told.push_back(available);
    });
    Texts said;  // by daemons that were stopped
    Texts expected;
    if (c.mid_line) {
      speaker.speak(long_line);
      ASSERT_TRUE(begun(long_line));
      speaker.speak("waiting behind the long line");
      // The long line is expected once: the killed daemon never finished it, so only the repeat
      // counts as said in full.
      expected = {long_line, "waiting behind the long line"};
    } else {
      speaker.speak("before the restart");
      ASSERT_TRUE(heard_in_full("before the restart"));
      // Idle: the daemon's report of the end has reached us too.
      ASSERT_TRUE(test::wait_until([&] { return !speaker.saying(); }));
      // Taken before the stop, and joined below with what the new daemon says. A line repeated
      // after the restart would then show up twice.
      said = daemon.said_in_full();
      expected = {"before the restart"};
    }
    daemon.stop(c.signal);
    // The line below must be sent while the daemon is known to be away, so the test waits for the
    // first notice.
    EXPECT_TRUE(test::wait_until([&] { return told_now() == std::vector<bool>{false}; }))
        << "the player was not told that speech is unavailable";
    speaker.speak("said while the daemon is away");
    expected.push_back("said while the daemon is away");
    ASSERT_TRUE(daemon.start()) << test::read_file(dir / "daemon/daemon.out");
    const double up_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    speaker.speak("the first line after the restart");
    expected.push_back("the first line after the restart");
    // After the kill, four lines of 192 characters in all come before this wait can end. At 60 ms
    // each that is about 11.5 s, within the 20 s deadline.
    ASSERT_TRUE(heard_in_full("the first line after the restart"));
    const auto heard = daemon.heard();
    ASSERT_FALSE(heard.empty());
    // The delay is only printed, not checked. Both times are seconds since the epoch, hence
    // system_clock above.
    std::cout << c.what << ": first line begun " << heard.front().time - up_at
              << " s after the new daemon was up\n";
    const Texts after = daemon.said_in_full();
    said.insert(said.end(), after.begin(), after.end());
    EXPECT_EQ(said, expected) << "lost or out of order";
    EXPECT_TRUE(daemon.cut_off().empty());
    EXPECT_EQ(told_now(), (std::vector<bool>{false, true}));
  }
}

// Does without the fixture, which would have the daemon running before the test body starts.
TEST(HeardSpeechLateDaemon, DaemonStartedLateIsHeardFromThenOn) {
  test::TempDir dir;
  const std::string address = "unix_socket:" + (dir / "daemon" / "speechd.sock").string();
  SpeechDispatcherSpeaker speaker({.address = address, .autospawn = false, .retry_interval = std::chrono::milliseconds(0)});
  speaker.speak("nobody hears this");
  // The first line has to be dealt with before a daemon exists. Still queued, it could be heard
  // later and break the exact comparison at the end.
  speaker.flush();
  RealSpeechDispatcher daemon(dir / "daemon");
  ASSERT_TRUE(daemon.running());
  // The address was put together by hand before there was a daemon to ask, so this confirms that
  // both sides mean the same socket.
  ASSERT_EQ(daemon.address(), address);
  speaker.speak("heard after the daemon started");
  EXPECT_TRUE(test::wait_until([&] { return daemon.said_in_full() == Texts{"heard after the daemon started"}; },
                               std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tarvoss
