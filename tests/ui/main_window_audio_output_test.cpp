// The main window tells the player when game audio is lost and when it is
// back, with the real sound server going away and coming back under it.
#include <gtest/gtest.h>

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

TEST(MainWindowAudioOutput, TheHistorySaysOnceWhenGameAudioIsLostAndWhenItIsBack) {
  if (const std::string missing = test::RealSoundServer::missing_programs(); !missing.empty())
    GTEST_SKIP() << "the sound server's programs are not installed: " << missing;
  MainWindowFixture f;
  test::RealSoundServer server(f.dir / "sound-server");
  const std::string driver = getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "";
  server.use_from_this_process();
  ASSERT_TRUE(server.start()) << server.why();
  ASSERT_TRUE(audio::init_audio_output());
  f.open();
  EXPECT_EQ(count(f.history(), kLost), 0U);

  server.stop();
  EXPECT_TRUE(pump_until([&] { return count(f.history(), kLost) == 1; }));
  ASSERT_TRUE(server.start()) << server.why();
  EXPECT_TRUE(pump_until([&] { return count(f.history(), kBack) == 1; }));
  EXPECT_EQ(count(f.history(), kLost), 1U);
  EXPECT_TRUE(f.spoke(kBack));

  audio::shutdown_audio_output();
  if (!driver.empty()) setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
}

}  // namespace
}  // namespace tarvoss
