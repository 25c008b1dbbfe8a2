#include "core/audio/audio_output.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/audio/cue_player.h"
#include "core/audio/sound_manager.h"
#include "core/common/logging.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace tarvoss::audio {
namespace {

class AudioOutput : public testing::Test {
 protected:
  void SetUp() override {
    logging::set_note_sink([this](std::string_view line) { notes_.emplace_back(line); });
  }
  // The output goes down while the sink is still in place. The sink must then be removed, because
  // it holds a pointer to this fixture, which is about to be destroyed.
  void TearDown() override {
    shutdown_audio_output();
    logging::set_note_sink({});
  }
  std::vector<std::string> notes_;
};

TEST_F(AudioOutput, OpensTheDeviceOnceAndPlaysInRealTime) {
  ASSERT_TRUE(init_audio_output());  // SDL's dummy driver under the test script
  auto mixer = audio_output_mixer();
  ASSERT_TRUE(mixer);
  EXPECT_TRUE(init_audio_output());
  EXPECT_EQ(audio_output_mixer(), mixer);
  EXPECT_TRUE(notes_.empty());
  EXPECT_GT(audio_output_buffer_frames(), 0);
  EXPECT_LE(audio_output_buffer_frames(), 1024);

  test::TempDir dir;
  test::write_tone(dir / "tone.ogg", {.seconds = 0.3, .format = test::SoundFormat::kOgg});
  SoundCacher cacher(mixer);
  auto stream = cacher.play(dir / "tone.ogg");
  ASSERT_TRUE(stream);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::wait_until([&] { return !stream->is_playing(); }));
  // The tone lasts 0.3 seconds, so finishing in under 0.2 would mean the blocks were consumed
  // faster than real time.
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GT(took, 0.2);
}

// Started on a thread beside the login dialog: whoever asks for the mixer
// gets it as soon as the libraries are loaded, and the device opens behind it
// (a sound server that hangs must not hold the window).
TEST_F(AudioOutput, AStartedOpeningIsWaitedForByEveryUser) {
  start_audio_output();
  start_audio_output();  // already opening: nothing more
  auto mixer = audio_output_mixer();
  ASSERT_TRUE(mixer);
  EXPECT_TRUE(test::wait_until([] { return audio_output_buffer_frames() > 0; }));
  EXPECT_TRUE(init_audio_output());
  EXPECT_EQ(audio_output_mixer(), mixer);
  EXPECT_TRUE(notes_.empty());

  shutdown_audio_output();
  start_audio_output({.driver = std::string("no-such-driver")});
  EXPECT_FALSE(audio_output_mixer());
  EXPECT_EQ(notes_.size(), 2U);
  shutdown_audio_output();
  start_audio_output();  // a new start after a shutdown opens again
  EXPECT_TRUE(audio_output_mixer());
}

TEST_F(AudioOutput, ADeviceThatCannotOpenGivesSilentModeWithTwoLines) {
  EXPECT_FALSE(init_audio_output({.driver = std::string("no-such-driver")}));
  ASSERT_EQ(notes_.size(), 2U);
  // rfind from position 0 matches only at the start of the line; the size check below it shows
  // that a reason follows the prefix.
  EXPECT_EQ(notes_[0].rfind("Warning: Could not initialize audio output: ", 0), 0U);
  EXPECT_GT(notes_[0].size(), std::string("Warning: Could not initialize audio output: ").size());
  EXPECT_EQ(notes_[1], "Running in silent mode (no sound effects)");
  EXPECT_FALSE(audio_output_mixer());

  // Everything built on the output is silent and reads nothing.
  test::TempDir dir;
  test::write_tone(dir / "menuclick.ogg", {.format = test::SoundFormat::kOgg});
  SoundManager manager(audio_output_mixer(), dir.path());
  EXPECT_TRUE(manager.silent());
  EXPECT_FALSE(manager.play("menuclick.ogg"));
  manager.play_menuclick();
  EXPECT_EQ(manager.sound_cacher().disk_reads(), 0U);
  EXPECT_FALSE(output_cue_player()->play(dir / "menuclick.ogg", true));
}

TEST_F(AudioOutput, BlockingCuesWaitForTheirEnd) {
  ASSERT_TRUE(init_audio_output());
  test::TempDir dir;
  test::write_tone(dir / "button_press.wav", {.seconds = 0.2});
  const auto started = std::chrono::steady_clock::now();
  // With true the call returns only once the 0.2 second cue is over; the 150 ms bound leaves some
  // slack.
  EXPECT_TRUE(output_cue_player()->play(dir / "button_press.wav", true));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_TRUE(output_cue_player()->play(dir / "button_press.wav", false));
}

}  // namespace
}  // namespace tarvoss::audio
