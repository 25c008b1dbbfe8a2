/*
 * Plays generated files through a SoundManager on a 48 kHz mixer and checks which streams start,
 * how loud they are and when they end. Tests of the plain fixture pull the mixer themselves, so a
 * sound moves on only as far as a test renders; the ambience fixture adds a thread that pulls in
 * real time. Music and menu sounds may load on another thread, so tests call wait_for_loads()
 * before they look at the result. Ambience stages and end notices are polled with wait_until()
 * instead.
 */
#include "core/audio/sound_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/audio/audio_error.h"
#include "core/audio/audio_test_support.h"
#include "core/common/logging.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace tarvoss::audio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SoundFormat;

// A sounds folder with generated files; constant levels make mixed output
// easy to read.
class SoundManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    // One test calls play_menuenter() without naming a file first, so the folder must already hold
    // the menu sounds.
    write("menuclick.ogg", {.seconds = 0.05, .format = SoundFormat::kOgg});
    write("menuenter.ogg", {.seconds = 0.05, .format = SoundFormat::kOgg});
    // A frequency of 0 gives a constant level: played at volume 0.5 and panned hard left, the 0.5
    // here reads 0.25 on the left channel.
    write("level.wav", {.seconds = 1.0, .frequency = 0.0, .amplitude = 0.5});
    write("short.wav", {.seconds = 0.05, .frequency = 0.0, .amplitude = 0.5});
  }
  void write(const std::string& name, const test::ToneSpec& spec) { test::write_tone(dir_ / name, spec); }
  fs::path sounds() const { return dir_.path(); }

  // Members go in reverse order, so the mixer is let go before the folder. A test's manager is a
  // local and is gone before both.
  test::TempDir dir_;
  std::shared_ptr<Mixer> mixer_ = Mixer::create(48000);
};

// play() hands back a stream that is already playing, so nothing has to be waited for. The two
// copies are separate streams fed from one cached file.
TEST_F(SoundManagerTest, OverlappingCopiesOfOneSoundReadTheFileOnce) {
  SoundManager manager(mixer_, sounds());
  auto first = manager.play("menuclick.ogg");
  auto second = manager.play("menuclick.ogg");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->is_playing());
  EXPECT_TRUE(second->is_playing());
  EXPECT_EQ(manager.sound_cacher().disk_reads(), 1U);
  EXPECT_EQ(manager.sound_cacher().cached_files(), 1U);
  EXPECT_EQ(mixer_->playing_count(), 2U);
}

TEST_F(SoundManagerTest, DefaultsLeaveTheStreamUntouchedAndOtherSettingsApplyBeforePlayback) {
  SoundManager manager(mixer_, sounds());
  auto plain = manager.play("level.wav");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->volume(), 1.0);
  EXPECT_EQ(plain->pan(), 0.0);
  EXPECT_EQ(plain->frequency(), plain->native_frequency());
  // Stopped so that the render below holds the second stream alone.
  plain->stop();

  auto shaped = manager.play("level.wav", 0.5, -1.0, 1.5);
  ASSERT_TRUE(shaped);
  // The native 48000 Hz times the pitch of 1.5.
  EXPECT_EQ(shaped->frequency(), 72000);
  const auto out = test::render_seconds(*mixer_, 0.5);
  // From the first frame: half volume, all left. The resampler's step
  // response rises within a few frames and overshoots a few per cent.
  for (size_t i = 0; i < 64; ++i) {
    // Samples are interleaved, left at 2 * i and right at 2 * i + 1. The file's 0.5 at volume 0.5
    // gives 0.25, and the 1.1 leaves room for the overshoot. A stream that started at full volume
    // and was turned down later would exceed this.
    EXPECT_LE(out[2 * i], 0.25 * 1.1) << "frame " << i;
    EXPECT_NEAR(out[2 * i + 1], 0.0, 1e-6) << "frame " << i;
  }
  EXPECT_GT(out[0], 0.1);
  EXPECT_NEAR(out[2 * 64], 0.25, 1e-3);
  // Pitch 1.5 plays 1.5 times faster: half a second of output covers 0.75 s.
  EXPECT_NEAR(shaped->position_seconds(), 0.75, 1e-3);
}

// Counts the streams; the half level itself is measured at the output by the next menu test.
TEST_F(SoundManagerTest, MenuSoundsPlayAtHalfVolumeAndItemSoundsAtFull) {
  SoundManager manager(mixer_, sounds());
  write("click2.wav", {.seconds = 0.2});
  manager.set_menuclick_sound("click2.wav");
  manager.play_menuclick();
  manager.wait_for_loads();
  manager.play_menuenter();
  manager.wait_for_loads();
  // Nothing has been rendered yet, so neither sound can have ended, however short it is.
  ASSERT_EQ(mixer_->playing_count(), 2U);
  auto item = manager.play("short.wav");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->volume(), 1.0);
  auto click = manager.sound_cacher().kept_streams();
  // Click, enter and item sound: each is kept while it has not ended.
  EXPECT_EQ(click, 3U);
  SoundPlayer& player = manager;
  // Through the base interface the caller gets only a yes or no, and a name with no file is
  // answered with false.
  EXPECT_TRUE(player.play_sound("short.wav"));
  EXPECT_FALSE(player.play_sound("nothing.ogg"));
}

// The level a sound reaches at the output, from a constant-level file.
float output_level(Mixer& mixer, const std::function<void()>& start) {
  test::render_seconds(mixer, 0.3);  // whatever played before has ended
  start();
  // 0.01 s is 480 stereo frames, or 960 samples. Index 480 is the left sample of frame 240, 5 ms
  // in: past the resampler's rise and well before the 50 ms file ends.
  const auto out = test::render_seconds(mixer, 0.01);
  return out.at(out.size() / 2);
}

TEST_F(SoundManagerTest, MenuSoundsReachTheOutputAtHalfTheLevelOfAnItemSound) {
  SoundManager manager(mixer_, sounds());
  manager.set_menuclick_sound("short.wav");
  manager.set_menuenter_sound("short.wav");
  // This has to come first: play() loads short.wav on the calling thread, so the menu sounds below
  // find it loaded and start before output_level() renders.
  const float full = output_level(*mixer_, [&] { manager.play("short.wav"); });
  // Without this, silence would pass the checks below, as half of 0 is 0.
  ASSERT_GT(full, 0.1f);
  EXPECT_NEAR(output_level(*mixer_, [&] { manager.play_menuclick(); }), full * 0.5f, 1e-4);
  EXPECT_NEAR(output_level(*mixer_, [&] { manager.play_menuenter(); }), full * 0.5f, 1e-4);
}

TEST_F(SoundManagerTest, MissingBrokenAndRefusedNamesAreSilent) {
  test::write_file(dir_ / "broken.ogg", "this is not audio");
  SoundManager manager(mixer_, sounds());
  // A missing file, one that does not decode, a path that climbs out of the sounds folder, an
  // absolute path and an empty name all give a null stream, not an exception.
  for (const std::string name : {"nothing.ogg", "broken.ogg", "../menuclick.ogg", "/etc/hostname", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(manager.play(name));
  }
  EXPECT_EQ(mixer_->playing_count(), 0U);
  // The cacher underneath does throw; the manager's play() turns that into a null stream.
  EXPECT_THROW(manager.sound_cacher().play(dir_ / "nothing.ogg"), AudioError);
  EXPECT_THROW(manager.sound_cacher().play(dir_ / "broken.ogg"), AudioError);
}

TEST_F(SoundManagerTest, FinishedStreamsAreReleased) {
  SoundManager manager(mixer_, sounds());
  for (int i = 0; i < 20; ++i) manager.play("short.wav");
  // All twenty are still held because nothing has been rendered. The 0.1 s rendered next is twice
  // the length of the file.
  EXPECT_EQ(manager.sound_cacher().kept_streams(), 20U);
  test::render_seconds(*mixer_, 0.1);
  ASSERT_TRUE(test::wait_until([&] { return mixer_->playing_count() == 0; }));
  // Streams are let go when their end notice arrives on the notifier thread,
  // which can come just after the mixer stops counting them.
  EXPECT_TRUE(test::wait_until([&] { return manager.sound_cacher().kept_streams() == 0U; }));
}

TEST_F(SoundManagerTest, SilentModePlaysNothingAndReadsNothing) {
  // A null mixer is what makes the manager silent.
  SoundManager manager(nullptr, sounds());
  EXPECT_TRUE(manager.silent());
  EXPECT_FALSE(manager.play("level.wav"));
  manager.play_menuclick();
  // Waiting here and below lets any background load finish, so that a read made by it would show
  // in the count at the end.
  manager.wait_for_loads();
  manager.music("level.wav");
  manager.wait_for_loads();
  EXPECT_FALSE(manager.current_music());
  // The name asked for is remembered even though there is no stream behind it.
  EXPECT_EQ(manager.current_music_name(), "level.wav");
  manager.ambience("short.wav", "level.wav", "short.wav");
  ASSERT_TRUE(test::wait_until([&] { return !manager.ambience_state().running; }));
  EXPECT_FALSE(manager.ambience_state().loop);
  EXPECT_TRUE(manager.add_playlist("p", {"level.wav", "short.wav"}, {.audio_type = "sound"}));
  manager.wait_for_loads();
  auto playlist = manager.get_playlist("p");
  ASSERT_TRUE(playlist);
  // Lengths come from reading the files, which silent mode does not do, so both durations are 0.
  EXPECT_EQ(playlist->get_total_duration(), 0);
  EXPECT_EQ(playlist->get_remaining_duration(), 0);
  EXPECT_EQ(manager.sound_cacher().disk_reads(), 0U);
}

// ---------------------------------------------------------------- music

TEST_F(SoundManagerTest, MusicKeepsTheSameTrackAndCutsOffAnother) {
  SoundManager manager(mixer_, sounds());
  write("other.wav", {.seconds = 1.0});
  manager.music("level.wav");
  manager.wait_for_loads();
  auto first = manager.current_music();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->looping());
  EXPECT_NEAR(first->volume(), 0.2, 1e-6);

  // Asking for the track that is already playing changes nothing: the stream stays the same and
  // the new looping flag is not applied.
  manager.music("level.wav", false);
  manager.wait_for_loads();
  EXPECT_EQ(manager.current_music(), first);
  EXPECT_TRUE(first->looping());

  manager.music("other.wav", false, true);
  manager.wait_for_loads();
  EXPECT_FALSE(first->is_playing());  // cut off, no fade
  EXPECT_EQ(manager.current_music_name(), "other.wav");
  EXPECT_FALSE(manager.current_music()->looping());

  std::vector<std::string> errors;
  // The sink refers to the local vector, so it is removed before the vector goes away, and only
  // after wait_for_loads(), when the error line has arrived.
  logging::set_error_sink([&](std::string_view line) { errors.emplace_back(line); });
  manager.music("missing.ogg");
  manager.wait_for_loads();
  logging::set_error_sink({});
  // A track that cannot be loaded leaves no name behind either, unlike silent mode.
  EXPECT_FALSE(manager.current_music());
  EXPECT_FALSE(manager.current_music_name());
  EXPECT_EQ(errors.size(), 1U);
}

TEST_F(SoundManagerTest, MusicVolumeIsClampedAndApplied) {
  SoundManager manager(mixer_, sounds());
  manager.music("level.wav");
  manager.wait_for_loads();
  // Volumes are held within 0 to 1: 1.5 becomes 1.0, -0.2 becomes 0.0, and 0.7 is kept as given.
  const std::pair<double, double> cases[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.7, 0.7}};
  for (const auto& [given, stored] : cases) {
    manager.set_music_volume(given);
    EXPECT_DOUBLE_EQ(manager.music_volume(), stored);
    EXPECT_NEAR(manager.current_music()->volume(), stored, 1e-6);
  }
  manager.stop_music(false);
  manager.music("short.wav");
  manager.wait_for_loads();
  // A new stream starts at the stored volume, here the last one set, not at the default of 0.2.
  EXPECT_NEAR(manager.current_music()->volume(), 0.7, 1e-6);
}

TEST_F(SoundManagerTest, FadeTakesAboutOneSecondWhileNewMusicStartsAtOnce) {
  SoundManager manager(mixer_, sounds());
  manager.set_music_volume(0.8);
  manager.music("level.wav");
  manager.wait_for_loads();
  // Kept by the test, because the manager stops reporting this stream as soon as the fade begins.
  auto old = manager.current_music();
  const auto started = std::chrono::steady_clock::now();
  manager.stop_music(true);
  EXPECT_FALSE(manager.current_music());
  EXPECT_FALSE(manager.current_music_name());
  manager.music("short.wav");
  manager.wait_for_loads();
  ASSERT_TRUE(manager.current_music());
  EXPECT_TRUE(manager.current_music()->is_playing());
  EXPECT_TRUE(old->is_playing());
  manager.set_music_volume(1.0);  // does not reach the fading stream
  // The track loops and nothing renders the mixer here, so only the fade can end it. The bounds
  // below leave room for a busy machine.
  ASSERT_TRUE(test::wait_until([&] { return !old->is_playing(); }, 5s));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 2.5);
  EXPECT_NEAR(old->volume(), 0.0, 1e-6);
}

TEST_F(SoundManagerTest, DestructorEndsFadesPromptly) {
  auto manager = std::make_unique<SoundManager>(mixer_, sounds());
  manager->music("level.wav");
  manager->wait_for_loads();
  auto old = manager->current_music();
  manager->stop_music(true);
  // The one running thread is the fade's.
  EXPECT_EQ(manager->running_threads(), 1U);
  const auto started = std::chrono::steady_clock::now();
  manager.reset();
  // The fade would take about a second, so ending within half of one shows that the destructor
  // cuts it short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_FALSE(old->is_playing());
}

// ---------------------------------------------------------------- ambience

// Ambience stages run on real time: a second thread pulls the mixer like a device.
class AmbienceTest : public SoundManagerTest {
 protected:
  void SetUp() override {
    SoundManagerTest::SetUp();
    write("intro.wav", {.seconds = 0.3});
    write("longintro.wav", {.seconds = 3.0});
    write("loop.wav", {.seconds = 0.2});
    write("outro.wav", {.seconds = 0.3});
    write("longoutro.wav", {.seconds = 3.0});
    // Started last, once the files are written. Each block of 480 frames is 10 ms at 48 kHz.
    device_ = std::thread([this] {
      std::vector<float> block(2 * 480);
      auto next = std::chrono::steady_clock::now();
      while (!quit_) {
        mixer_->render(block.data(), 480);
        // Steps a fixed timetable rather than sleeping 10 ms after each block, so the time spent
        // rendering does not add up to a drift.
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  void TearDown() override {
    // Runs even when an ASSERT left the test early. The thread uses the mixer and this flag, so it
    // must be joined before the fixture's members go; destroying a joinable std::thread would end
    // the program.
    quit_ = true;
    device_.join();
  }
  std::atomic<bool> quit_{false};
  std::thread device_;
};

TEST_F(AmbienceTest, UnforcedStopDuringTheLoopPlaysTheOutroOnce) {
  SoundManager manager(mixer_, sounds());
  manager.set_ambience_volume(0.6);
  manager.ambience("intro.wav", "loop.wav", "outro.wav");
  // The stages are started by another thread, so each one is polled for before its stream is
  // taken.
  ASSERT_TRUE(test::wait_until([&] { return manager.ambience_state().intro != nullptr; }));
  auto intro = manager.ambience_state().intro;
  EXPECT_NEAR(intro->volume(), 0.6, 1e-6);
  ASSERT_TRUE(test::wait_until([&] { return manager.ambience_state().loop != nullptr; }));
  EXPECT_FALSE(intro->is_playing());
  auto loop = manager.ambience_state().loop;
  EXPECT_TRUE(loop->looping());
  manager.set_ambience_volume(0.4);
  EXPECT_NEAR(loop->volume(), 0.4, 1e-6);
  ASSERT_TRUE(test::wait_until([&] { return loop->position_seconds() > 0.0; }));
  // Let it pass its end at least once.
  ASSERT_TRUE(test::wait_until([&] { return loop->position_seconds() < 0.1 && loop->position_seconds() > 0.0; }));

  manager.stop_ambience(false);
  ASSERT_TRUE(test::wait_until([&] { return manager.ambience_state().outro != nullptr; }));
  auto outro = manager.ambience_state().outro;
  EXPECT_FALSE(loop->is_playing());
  // The outro takes the volume set during the loop, not the 0.6 the sequence began with.
  EXPECT_NEAR(outro->volume(), 0.4, 1e-6);
  ASSERT_TRUE(test::wait_until([&] { return !manager.ambience_state().running; }));
  EXPECT_FALSE(outro->is_playing());
  // Position equal to length shows that the outro ran to its end and was not cut off.
  EXPECT_DOUBLE_EQ(outro->position_seconds(), outro->length_seconds());
  const auto state = manager.ambience_state();
  EXPECT_FALSE(state.intro || state.loop || state.outro);
}

TEST_F(AmbienceTest, UnforcedStopDuringTheIntroLetsItPlayOutAlone) {
  SoundManager manager(mixer_, sounds());
  manager.ambience("longintro.wav", "loop.wav", "outro.wav");
  ASSERT_TRUE(test::wait_until([&] { return manager.ambience_state().intro != nullptr; }));
  auto intro = manager.ambience_state().intro;
  manager.stop_ambience(false);
  ASSERT_TRUE(test::wait_until([&] { return !manager.ambience_state().running; }));
  // The sequence is over while its 3 s intro still sounds: it lets go of the stream instead of
  // waiting for it.
  EXPECT_TRUE(intro->is_playing());
  EXPECT_EQ(mixer_->playing_count(), 1U);  // neither loop nor outro
  manager.set_ambience_volume(0.9);        // no longer reaches the intro
  // Still the default ambience volume the intro started with.
  EXPECT_NEAR(intro->volume(), 0.3, 1e-6);
}

TEST_F(AmbienceTest, ANewAmbienceForceStopsTheOldOneWithoutItsOutro) {
  SoundManager manager(mixer_, sounds());
  manager.ambience(std::nullopt, "loop.wav", "outro.wav");
  ASSERT_TRUE(test::wait_until([&] { return manager.ambience_state().loop != nullptr; }));
  auto old_loop = manager.ambience_state().loop;
  manager.ambience("longintro.wav", "loop.wav", std::nullopt);
  // Checked without waiting: the old loop has stopped by the time ambience() returns.
  EXPECT_FALSE(old_loop->is_playing());
  ASSERT_TRUE(test::wait_until([&] { return manager.ambience_state().intro != nullptr; }));
  EXPECT_EQ(mixer_->playing_count(), 1U);  // the new intro only: no outro of the old one
}

TEST_F(AmbienceTest, ForcedStopDuringTheOutroStopsItAtOnce) {
  SoundManager manager(mixer_, sounds());
  // The 3 s outro is long enough to be still playing when both stops below are made.
  manager.ambience("", "loop.wav", "longoutro.wav");
  ASSERT_TRUE(test::wait_until([&] { return manager.ambience_state().loop != nullptr; }));
  manager.stop_ambience(false);
  ASSERT_TRUE(test::wait_until([&] { return manager.ambience_state().outro != nullptr; }));
  auto outro = manager.ambience_state().outro;
  manager.stop_ambience(false);  // nothing changes during the outro
  EXPECT_TRUE(outro->is_playing());
  manager.stop_ambience(true);
  EXPECT_FALSE(outro->is_playing());
  ASSERT_TRUE(test::wait_until([&] { return !manager.ambience_state().running; }));
}

TEST_F(AmbienceTest, AMissingLoopEndsTheSequenceAfterItsIntro) {
  SoundManager manager(mixer_, sounds());
  std::vector<std::string> errors;
  logging::set_error_sink([&](std::string_view line) { errors.emplace_back(line); });
  manager.ambience("intro.wav", "missing.wav", "outro.wav");
  ASSERT_TRUE(test::wait_until([&] { return !manager.ambience_state().running; }));
  logging::set_error_sink({});
  // One line for the missing loop. The sequence ends there, so the outro is not read, as the count
  // below shows.
  EXPECT_EQ(errors.size(), 1U);
  EXPECT_EQ(manager.sound_cacher().disk_reads(), 1U);  // the intro played
}

TEST_F(AmbienceTest, DestructorStopsEverySequencePromptly) {
  auto manager = std::make_unique<SoundManager>(mixer_, sounds());
  manager->ambience(std::nullopt, "loop.wav", std::nullopt);
  ASSERT_TRUE(test::wait_until([&] { return manager->ambience_state().loop != nullptr; }));
  // The test's own pointer keeps the stream alive, so it can still be asked after the manager is
  // gone.
  auto loop = manager->ambience_state().loop;
  const auto started = std::chrono::steady_clock::now();
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  // A looping stream has no end of its own, so the destructor must have stopped it.
  EXPECT_FALSE(loop->is_playing());
}

}  // namespace
}  // namespace tarvoss::audio
