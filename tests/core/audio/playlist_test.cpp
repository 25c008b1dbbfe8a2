/*
 * Checks the playlist logic against a mixer with no device behind it, so playback time passes only
 * when a test renders audio. Each test adds a playlist through the manager, waits for its loads,
 * then drives it by rendering the current stream to its end. The move to the next track is not
 * assumed to be finished when rendering returns, so the tests poll for it before they look at the
 * state. The fixture's mixer, manager and temporary directory are made afresh for each test.
 */
#include "core/audio/audio_playlist.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/audio/audio_test_support.h"
#include "core/audio/sound_manager.h"
#include "core/common/logging.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace tarvoss::audio {
namespace {

// Playlists driven by a mixer without a device: the test pulls the audio, so
// each track ends exactly when the test lets it.
class PlaylistTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) {
      test::write_tone(dir_ / name, {.seconds = 0.05});
    }
    // These match the mixer's 48000 Hz rate, and their 2, 3 and 4 seconds give the round
    // millisecond values expected in the durations test.
    test::write_tone(dir_ / "two.wav", {.seconds = 2.0, .sample_rate = 48000, .frequency = 0.0});
    test::write_tone(dir_ / "three.wav", {.seconds = 3.0, .sample_rate = 48000, .frequency = 0.0});
    test::write_tone(dir_ / "four.wav", {.seconds = 4.0, .sample_rate = 48000, .frequency = 0.0});
  }

  // Pulls audio until `stream` has ended, and not a frame more, so the next
  // track does not start playing during the pull.
  void play_out(const std::shared_ptr<Stream>& stream) {
    // Two interleaved channels of 64 frames. The small block means is_playing() is checked again
    // after every 64 frames; a null stream renders nothing.
    std::vector<float> block(2 * 64);
    while (stream && stream->is_playing()) mixer_->render(block.data(), 64);
  }

  // Plays the current track to its end and waits for the next one (or for
  // the playlist to stop). Returns whether something new started.
  bool finish_track(AudioPlaylist& playlist) {
    // The state is taken before rendering, since the playlist may already have moved on when
    // play_out() returns. The index alone would not show every change: a playlist of one track
    // stays at index 1 and differs only in its stream and repeat.
    const auto before = playlist.current_stream();
    const int index = playlist.track_index();
    const int repeat = playlist.current_repeat();
    play_out(before);
    // False means either that the playlist stopped or that nothing changed within five seconds, so
    // callers that must tell these apart check is_active() themselves.
    return test::wait_until(
        [&] {
          return playlist.current_stream() != before || playlist.track_index() != index ||
                 playlist.current_repeat() != repeat || !playlist.is_active();
        },
        std::chrono::seconds(5)) &&
           playlist.is_active();
  }

  std::string now_playing(AudioPlaylist& playlist) {
    // track_index() counts from 1. An index of 0 would become a huge size_t and make at() throw
    // rather than read a wrong entry.
    return playlist.tracks().at(static_cast<size_t>(playlist.track_index() - 1));
  }

  // Declaration order matters: manager_ is built from mixer_ and dir_, and is destroyed before
  // both.
  test::TempDir dir_;
  std::shared_ptr<Mixer> mixer_ = Mixer::create(48000);
  SoundManager manager_{mixer_, dir_.path()};
};

TEST_F(PlaylistTest, RepeatsPlayTheSameOrderAndAutoRemoveDropsThePlaylist) {
  for (bool shuffle : {false, true}) {
    SCOPED_TRACE(shuffle ? "shuffled" : "in order");
    const std::vector<std::string> tracks{"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"};
    for (const std::string type : {"sound", "music"}) {
      SCOPED_TRACE(type);
      ASSERT_TRUE(manager_.add_playlist("p", tracks, {.audio_type = type, .shuffle = shuffle, .repeats = 2}));
      manager_.wait_for_loads();
      // This shared pointer keeps the playlist readable after the manager has dropped it at the
      // end of the last pass.
      auto playlist = manager_.get_playlist("p");
      ASSERT_TRUE(playlist);
      auto expected_pass = playlist->tracks();
      if (!shuffle) {
        EXPECT_EQ(expected_pass, tracks);
      }
      // The first track is already playing, so it is recorded here; finish_track() reports only
      // the ones that follow. Five tracks and two passes give ten entries.
      std::vector<std::string> played{now_playing(*playlist)};
      while (finish_track(*playlist)) played.push_back(now_playing(*playlist));
      std::vector<std::string> expected = expected_pass;
      expected.insert(expected.end(), expected_pass.begin(), expected_pass.end());
      EXPECT_EQ(played, expected);
      EXPECT_FALSE(playlist->is_active());
      EXPECT_FALSE(manager_.get_playlist("p"));
      // The names in tracks are already in alphabetical order, so sorting a shuffled pass must
      // give them back: nothing lost and nothing doubled.
      std::sort(expected_pass.begin(), expected_pass.end());
      EXPECT_EQ(expected_pass, tracks);
    }
  }
}

TEST_F(PlaylistTest, RepeatsZeroGoesOnAndNegativeRepeatsPlayOnce) {
  ASSERT_TRUE(manager_.add_playlist("endless", {"a.wav", "b.wav"}, {.audio_type = "sound", .repeats = 0}));
  manager_.wait_for_loads();
  auto endless = manager_.get_playlist("endless");
  // Eight tracks start in all, the first plus seven more. With two tracks to a pass, the eighth is
  // b.wav in pass 4.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(finish_track(*endless));
  EXPECT_EQ(endless->current_repeat(), 4);
  manager_.remove_playlist("endless");

  ASSERT_TRUE(manager_.add_playlist("once", {"a.wav"}, {.audio_type = "sound", .repeats = -3, .auto_remove = false}));
  manager_.wait_for_loads();
  auto once = manager_.get_playlist("once");
  EXPECT_EQ(once->repeats(), 1);
  EXPECT_FALSE(finish_track(*once));
  EXPECT_EQ(manager_.get_playlist("once"), once);  // kept: auto_remove is off
  // Started again after all its passes, it plays one more pass.
  EXPECT_TRUE(manager_.start_playlist("once"));
  manager_.wait_for_loads();
  EXPECT_TRUE(once->current_stream()->is_playing());
  EXPECT_FALSE(finish_track(*once));
}

TEST_F(PlaylistTest, MusicTracksRestartFromTheBeginningWithoutLooping) {
  manager_.music("a.wav");
  manager_.wait_for_loads();
  auto playing = manager_.current_music();
  ASSERT_TRUE(manager_.add_playlist("m", {"a.wav"}, {.repeats = 3}));
  manager_.wait_for_loads();
  auto playlist = manager_.get_playlist("m");
  // Holding every stream keeps its address from being reused, so the pointer comparisons below
  // really tell separate starts apart.
  std::vector<std::shared_ptr<Stream>> starts{manager_.current_music()};
  EXPECT_NE(starts[0], playing);
  EXPECT_FALSE(playing->is_playing());
  while (finish_track(*playlist)) starts.push_back(manager_.current_music());
  ASSERT_EQ(starts.size(), 3U);
  for (const auto& s : starts) {
    // A looping stream would never end, and the playlist would never advance.
    EXPECT_FALSE(s->looping());
    EXPECT_EQ(std::count(starts.begin(), starts.end(), s), 1);
  }
  EXPECT_EQ(manager_.current_music_name(), "a.wav");  // an ended track stays the current music
}

TEST_F(PlaylistTest, ReplacingOrRemovingAPlaylistLetsItsTrackPlayOut) {
  ASSERT_TRUE(manager_.add_playlist("p", {"a.wav", "b.wav"}, {.audio_type = "sound"}));
  manager_.wait_for_loads();
  auto old = manager_.get_playlist("p");
  auto old_track = old->current_stream();
  ASSERT_TRUE(manager_.add_playlist("p", {"c.wav", "d.wav"}, {.audio_type = "sound"}));
  manager_.wait_for_loads();
  EXPECT_FALSE(old->is_active());
  EXPECT_TRUE(old_track->is_playing());
  auto replacement = manager_.get_playlist("p");
  EXPECT_NE(replacement, old);
  // The old a.wav and the new c.wav sound together; neither can end yet, as nothing has been
  // rendered.
  EXPECT_EQ(mixer_->playing_count(), 2U);

  manager_.remove_playlist("p");
  EXPECT_TRUE(replacement->current_stream()->is_playing());
  play_out(replacement->current_stream());
  play_out(old_track);
  ASSERT_TRUE(test::wait_until([&] { return mixer_->playing_count() == 0; }));
  // A follow-up track would be started by an end-of-track notification, so these must be delivered
  // before its absence proves anything.
  mixer_->wait_for_notifications();
  EXPECT_EQ(mixer_->playing_count(), 0U);  // nothing followed
  EXPECT_EQ(old->track_index(), 1);
  EXPECT_EQ(replacement->track_index(), 1);
  manager_.remove_playlist("unknown");
}

TEST_F(PlaylistTest, WithoutAutoStartNothingPlaysUntilStarted) {
  ASSERT_TRUE(manager_.add_playlist("p", {"a.wav", "b.wav"}, {.audio_type = "sound", .auto_start = false}));
  manager_.wait_for_loads();
  auto playlist = manager_.get_playlist("p");
  EXPECT_FALSE(playlist->is_active());
  EXPECT_EQ(mixer_->playing_count(), 0U);
  EXPECT_TRUE(manager_.start_playlist("p"));
  manager_.wait_for_loads();
  EXPECT_FALSE(manager_.start_playlist("p"));  // already playing
  EXPECT_EQ(now_playing(*playlist), "a.wav");
  EXPECT_EQ(mixer_->playing_count(), 1U);
}

TEST_F(PlaylistTest, AMissingFirstSoundTrackIsReportedAndNotKept) {
  std::vector<std::string> errors;
  logging::set_error_sink([&](std::string_view line) { errors.emplace_back(line); });
  // A sound playlist fails within the call itself, whereas the music one below is accepted and its
  // missing file shows only once loads are done.
  EXPECT_FALSE(manager_.add_playlist("p", {"missing.wav", "a.wav"}, {.audio_type = "sound"}));
  EXPECT_FALSE(manager_.get_playlist("p"));
  // A missing music track leaves the playlist active without advancing.
  EXPECT_TRUE(manager_.add_playlist("m", {"missing.wav", "a.wav"}));
  manager_.wait_for_loads();
  auto music = manager_.get_playlist("m");
  EXPECT_TRUE(music->is_active());
  EXPECT_FALSE(music->current_stream());
  // The sink refers to the local vector, so it must be removed before the test returns.
  logging::set_error_sink({});
  EXPECT_EQ(errors.size(), 2U);
}

TEST_F(PlaylistTest, DurationsOfTheCurrentPass) {
  ASSERT_TRUE(manager_.add_playlist("p", {"two.wav", "three.wav", "four.wav"}, {.audio_type = "sound"}));
  manager_.wait_for_loads();
  auto playlist = manager_.get_playlist("p");
  play_out(playlist->current_stream());
  // Rendering before the second track has started would use up part of the 1.2 seconds on silence.
  ASSERT_TRUE(test::wait_until([&] { return playlist->track_index() == 2; }));
  test::render_seconds(*mixer_, 1.2);
  EXPECT_EQ(playlist->get_total_duration(), 9000);
  // The finished 2000 ms track plus 1200 ms of the second; 9000 - 3200 leaves 5800.
  EXPECT_EQ(playlist->get_elapsed_duration(), 3200);
  EXPECT_EQ(playlist->get_remaining_duration(), 5800);

  playlist->stop();
  EXPECT_EQ(playlist->get_total_duration(), 9000);
  // Once stopped, elapsed and remaining are both 0 and no longer add up to the total.
  EXPECT_EQ(playlist->get_elapsed_duration(), 0);
  EXPECT_EQ(playlist->get_remaining_duration(), 0);
}

}  // namespace
}  // namespace tarvoss::audio
