#include "core/speech/speechd_speaker.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "core/common/lingering_threads.h"
#include "core/common/logging.h"
#include "support/fake_ssip.h"
#include "support/temp_dir.h"

namespace tarvoss {
namespace {

using speech::SpeechDispatcherSpeaker;

TEST(SpeechDispatcherSpeaker, SpeaksInOrderAndInterruptCancelsFirst) {
  test::TempDir dir;
  test::FakeSsipServer daemon(dir / "ssip.sock");
  SpeechDispatcherSpeaker speaker({.address = daemon.address(), .autospawn = false});
  speaker.speak("Connecting to ws://127.0.0.1:8000...");
  speaker.speak("line with\nnewline and .dot");
  // A line holding a single dot would end SSIP's data block early.
  speaker.speak(".starts with a dot");
  speaker.speak("one\r\n.\r\ntwo");
  // Delivers the four texts before the interrupt, so the expected list can hold all of them ahead
  // of the single "cancel".
  speaker.flush();
  speaker.speak("Buffer all", /*interrupt=*/true);
  speaker.flush();
  EXPECT_EQ(daemon.events(),
            (std::vector<std::string>{"say:Connecting to ws://127.0.0.1:8000...",
                                      "say:line with\nnewline and .dot", "say:.starts with a dot",
                                      "say:one\n.\ntwo", "cancel", "say:Buffer all"}));
  EXPECT_EQ(daemon.connections(), 1);
}

TEST(SpeechDispatcherSpeaker, EscapesDotsThatStartALine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {".", ".."},
      {".a", "..a"},
      {"a.b", "a.b"},
      {"a\r\n.b", "a\r\n..b"},
      {"a\r\n.\r\nb", "a\r\n..\r\nb"},
      {"a\n.b", "a\n.b"},  // only CR LF ends a line in SSIP
      {"a\r\n", "a\r\n"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(speech::escape_ssip_data(text), escaped) << text;
}

TEST(SpeechDispatcherSpeaker, NoDaemonRunsSilentlyAndSaysSoOnce) {
  test::TempDir dir;
  std::vector<std::string> debug;
  logging::set_debug_sink([&](std::string_view m) { debug.emplace_back(m); });
  {
    // No screen reader settings either, so the debug log speaks of the daemon alone.
    SpeechDispatcherSpeaker speaker({.address = "unix_socket:" + (dir / "nobody.sock").string(),
                                     .autospawn = false,
                                     .voice_settings = std::filesystem::path()});
    // Five attempts against a socket nobody listens on must leave one debug line between them.
    for (int i = 0; i < 5; ++i) speaker.speak("hello");
    speaker.flush();
  }
  // The sink holds a reference to the local `debug`, so it is removed before that vector goes
  // away.
  logging::set_debug_sink(nullptr);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("Speech output unavailable"), std::string::npos);
}

// A daemon that takes the connection and never answers holds the worker in
// libspeechd's first call. The speaker's end does not wait for it forever:
// it leaves the worker to the program's end, which joins it once the daemon
// lets go (here: its socket closes).
TEST(SpeechDispatcherSpeaker, AWorkerStuckOnAHungDaemonIsJoinedAtTheProgramsEnd) {
  test::TempDir dir;
  const std::string path = (dir / "hung.sock").string();
  const int hung = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(hung, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(hung, 4), 0);
  int accepted = -1;
  {
    SpeechDispatcherSpeaker speaker({.address = "unix_socket:" + path,
                                     .autospawn = false,
                                     .voice_settings = std::filesystem::path()});
    speaker.speak("hello");
    accepted = accept4(hung, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
  }
  EXPECT_EQ(threads::lingering_count(), 1u);
  close(accepted);
  close(hung);
  EXPECT_EQ(threads::join_lingering(threads::Clock::now() + std::chrono::seconds(30)), 0u);
}

}  // namespace
}  // namespace tarvoss
