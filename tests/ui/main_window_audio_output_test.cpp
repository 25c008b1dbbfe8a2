// The main window tells the player when game audio is lost and when it is
// back, with the real sound server going away and coming back under it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>

#include "core/audio/audio_output.h"
#include "support/real_sound_server.h"
#include "ui/main_window_fixture.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;

constexpr const char* kLost = "Game audio lost. Waiting for the sound device to come back...";
constexpr const char* kBack = "Game audio is back.";

size_t count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// The window and the real sound server for this process; SDL's driver choice
// (the session's dummy) is put back after.
class MainWindowAudioOutput : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = test::RealSoundServer::missing_programs(); !missing.empty())
      GTEST_SKIP() << "the sound server's programs are not installed: " << missing;
    server.use_from_this_process();
    ASSERT_TRUE(server.start()) << server.why();
  }
  void TearDown() override {
    audio::shutdown_audio_output();
    if (!driver.empty()) setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
  }

  MainWindowFixture f;
  test::RealSoundServer server{f.dir / "sound-server"};
  const std::string driver = getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "";
};

TEST_F(MainWindowAudioOutput, TheHistorySaysOnceWhenGameAudioIsLostAndWhenItIsBack) {
  ASSERT_TRUE(audio::init_audio_output());
  f.open();
  EXPECT_EQ(count(f.history(), kLost), 0U);

  server.stop();
  EXPECT_TRUE(pump_until([&] { return count(f.history(), kLost) == 1; }));
  ASSERT_TRUE(server.start()) << server.why();
  EXPECT_TRUE(pump_until([&] { return count(f.history(), kBack) == 1; }));
  EXPECT_EQ(count(f.history(), kLost), 1U);
  EXPECT_TRUE(f.spoke(kBack));
}

// A sound server stopped by SIGSTOP keeps its socket and answers nothing: the
// window opens at once all the same and says that game audio is lost, and
// that it is back once the server is let go.
TEST_F(MainWindowAudioOutput, AHungSoundServerHoldsNeitherTheWindowNorItsHistory) {
  server.hang(test::RealSoundServer::Program::kPipeWire);
  // The server is let go after 10 s whatever happens, so a window held by it
  // fails the test instead of hanging it.
  std::promise<void> opened;
  std::atomic<bool> let_go_early{false};
  auto watchdog = std::async(std::launch::async, [&, shown = opened.get_future()] {
    if (shown.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
    let_go_early = true;
    server.let_go(test::RealSoundServer::Program::kPipeWire);
  });
  audio::start_audio_output();
  const auto started = std::chrono::steady_clock::now();
  f.open();
  const auto took = std::chrono::steady_clock::now() - started;
  opened.set_value();
  watchdog.get();
  std::cout << "main window open " << std::chrono::duration<double, std::milli>(took).count()
            << " ms after it was asked for, with the sound server hung\n";
  EXPECT_FALSE(let_go_early) << "the window waited for the sound server";
  EXPECT_TRUE(pump_until([&] { return count(f.history(), kLost) == 1; }));

  server.let_go(test::RealSoundServer::Program::kPipeWire);
  EXPECT_TRUE(pump_until([&] { return count(f.history(), kBack) == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(count(f.history(), kLost), 1U);
}

}  // namespace
}  // namespace tarvoss
