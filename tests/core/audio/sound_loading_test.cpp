// Loading sounds: files are read and decoded outside the sound manager's
// lock (menu clicks and volume keys never wait for a disk); the decoded
// samples and the file bytes kept in memory are bounded, long tracks stream
// from their file, and lengths are what decodes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "core/audio/audio_playlist.h"
#include "core/audio/audio_test_support.h"
#include "core/audio/sound_manager.h"
#include "core/audio/audio_error.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"

namespace tarvoss::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the first read of a chosen file until released.
class HeldLoad {
 public:
  HeldLoad(SoundCacher& cacher, std::string file_name) : cacher_(cacher), file_name_(std::move(file_name)) {
    cacher_.set_load_observer([this](const fs::path& path) {
      if (path.filename() != file_name_) return;
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    });
  }
  ~HeldLoad() {
    release();
    cacher_.set_load_observer({});
  }
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  SoundCacher& cacher_;
  std::string file_name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

class SoundLoading : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"menuclick.ogg", "a.wav", "b.wav", "music.wav"}) {
      test::write_tone(dir_ / name, {.seconds = 0.05});
    }
  }
  // What the user-interface thread does meanwhile: must not wait for the load.
  bool ui_thread_is_free(SoundManager& manager) {
    auto done = std::async(std::launch::async, [&] {
      manager.play_menuclick();
      manager.set_music_volume(0.4);
      manager.remove_playlist("other");
    });
    return done.wait_for(5s) == std::future_status::ready;
  }

  test::TempDir dir_;
  std::shared_ptr<Mixer> mixer_ = Mixer::create(48000);
};

TEST_F(SoundLoading, AFirstMusicPlayReadsItsFileOutsideTheLock) {
  SoundManager manager(mixer_, dir_.path());
  HeldLoad held(manager.sound_cacher(), "music.wav");
  auto music = std::async(std::launch::async, [&] { manager.music("music.wav"); });
  ASSERT_TRUE(held.wait_held());
  const bool free = ui_thread_is_free(manager);
  held.release();
  music.get();
  EXPECT_TRUE(free);
  EXPECT_EQ(manager.current_music_name(), std::optional<std::string>("music.wav"));
}

// Every call the window makes returns while the file it needs is still being
// read; what it asked for starts once the file is in.
TEST_F(SoundLoading, TheCallerNeverWaitsForAFileToBeRead) {
  struct Case {
    const char* what;
    std::function<void(SoundManager&)> call;
    std::function<bool(SoundManager&)> started;
  };
  const auto playing = [this](SoundManager&) { return mixer_->playing_count() == 1; };
  const Case cases[] = {
      {"play_sound", [](SoundManager& m) { EXPECT_TRUE(m.play_sound("music.wav", 0.5)); }, playing},
      {"menu click",
       [](SoundManager& m) {
         m.set_menuclick_sound("music.wav");
         m.play_menuclick();
       },
       playing},
      {"music", [](SoundManager& m) { m.music("music.wav"); },
       [](SoundManager& m) { return m.current_music() != nullptr; }},
      {"music playlist", [](SoundManager& m) { EXPECT_TRUE(m.add_playlist("p", {"music.wav"})); },
       [](SoundManager& m) { return m.current_music() != nullptr; }},
      {"sound playlist", [](SoundManager& m) { EXPECT_TRUE(m.add_playlist("p", {"music.wav"}, {.audio_type = "sound"})); },
       playing},
      {"start_playlist",
       [](SoundManager& m) {
         EXPECT_TRUE(m.add_playlist("p", {"music.wav"}, {.audio_type = "sound", .auto_start = false}));
         EXPECT_TRUE(m.start_playlist("p"));
       },
       playing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SoundManager manager(mixer_, dir_.path());
    HeldLoad held(manager.sound_cacher(), "music.wav");
    auto call = std::async(std::launch::async, [&] { c.call(manager); });
    EXPECT_EQ(call.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(held.wait_held());
    EXPECT_FALSE(c.started(manager));
    held.release();
    call.get();
    manager.wait_for_loads();
    EXPECT_TRUE(c.started(manager));
  }
}

// A one-shot sound whose file is in within the limit plays; one that comes
// later would be heard out of step with the game and is skipped.
TEST_F(SoundLoading, AOneShotSoundLoadedTooLateIsSkipped) {
  SoundManager manager(mixer_, dir_.path());
  {
    HeldLoad held(manager.sound_cacher(), "a.wav");
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager.play_sound("a.wav"));
    ASSERT_TRUE(held.wait_held());
    ASSERT_TRUE(test::wait_until(
        [&] { return std::chrono::steady_clock::now() - asked > SoundManager::kLateSoundLimit + 20ms; }));
  }
  manager.wait_for_loads();
  EXPECT_EQ(manager.late_sounds_skipped(), 1u);
  EXPECT_EQ(mixer_->playing_count(), 0u);

  ASSERT_TRUE(manager.play_sound("b.wav"));
  manager.wait_for_loads();
  EXPECT_EQ(mixer_->playing_count(), 1u);
  // Loaded now: the next play starts on the caller's thread.
  ASSERT_TRUE(manager.play_sound("b.wav"));
  EXPECT_EQ(mixer_->playing_count(), 2u);
  EXPECT_EQ(manager.late_sounds_skipped(), 1u);
  EXPECT_FALSE(manager.play_sound("missing.wav"));
}

TEST_F(SoundLoading, APlaylistsNextFileIsReadOutsideTheLock) {
  SoundManager manager(mixer_, dir_.path());
  HeldLoad held(manager.sound_cacher(), "b.wav");
  ASSERT_TRUE(manager.add_playlist("p", {"a.wav", "b.wav"}, {.audio_type = "sound"}));
  auto playlist = manager.get_playlist("p");
  ASSERT_TRUE(test::wait_until([&] { return playlist->current_stream() != nullptr; }));
  // The loading thread learns every track's length, and the notification
  // thread loads b if the first track ends before that.
  std::vector<float> block(2 * 64);
  const auto first = playlist->current_stream();
  while (first->is_playing()) mixer_->render(block.data(), 64);
  ASSERT_TRUE(held.wait_held());
  const bool free = ui_thread_is_free(manager);
  held.release();
  EXPECT_TRUE(free);
  EXPECT_TRUE(test::wait_until([&] { return playlist->track_index() == 2; }));
}

TEST_F(SoundLoading, DecodedSamplesAreBoundedWhileFileBytesStayCached) {
  // Each one-second mono file decodes to 48000 floats (192000 bytes).
  for (int i = 0; i < 5; ++i) {
    test::write_tone(dir_ / ("s" + std::to_string(i) + ".wav"), {.seconds = 1.0});
  }
  constexpr size_t kOne = 48000 * sizeof(float);
  SoundCacher cacher(mixer_, 2 * kOne + kOne / 2);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cacher.play(dir_ / ("s" + std::to_string(i) + ".wav"), 0.0, 0.0));
  EXPECT_EQ(cacher.decoded_sounds(), 2u);
  EXPECT_LE(cacher.decoded_bytes(), 2 * kOne + kOne / 2);
  EXPECT_EQ(cacher.cached_files(), 5u);
  EXPECT_EQ(cacher.disk_reads(), 5u);

  // A dropped sound plays again from the cached bytes, without a disk read,
  // and the bound still holds.
  ASSERT_TRUE(cacher.play(dir_ / "s0.wav", 0.0, 0.0));
  EXPECT_EQ(cacher.disk_reads(), 5u);
  EXPECT_EQ(cacher.decoded_sounds(), 2u);
  EXPECT_LE(cacher.decoded_bytes(), 2 * kOne + kOne / 2);
}

TEST_F(SoundLoading, FileBytesAreBoundedAndLongTracksStreamFromTheirFile) {
  // 0.1 s of mono float at 48 kHz: 19,244 bytes a file.
  const size_t one = fs::file_size(dir_ / "a.wav");
  for (int i = 0; i < 6; ++i) test::write_tone(dir_ / ("t" + std::to_string(i) + ".wav"), {.seconds = 0.05});
  test::write_tone(dir_ / "long.wav", {.seconds = 20, .frequency = 0.0, .amplitude = 0.5});
  SoundCacher cacher(mixer_, SoundCacher::kDefaultDecodedBudget, 3 * one + 3 * 256);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(cacher.play(dir_ / ("t" + std::to_string(i) + ".wav"), 0.0, 0.0));
  EXPECT_EQ(cacher.cached_files(), 3u);
  EXPECT_LE(cacher.file_bytes(), 3 * one + 3 * 256);

  // A long track keeps no bytes: it plays from its file.
  const size_t reads = cacher.disk_reads();
  auto music = cacher.play(dir_ / "long.wav");
  ASSERT_TRUE(music);
  EXPECT_NEAR(music->length_seconds(), 20.0, 1e-6);
  EXPECT_LE(cacher.file_bytes(), 3 * one + 3 * 256);
  EXPECT_EQ(cacher.cached_files(), 3u);  // the oldest short sound made room for its length
  // Faster than real time: the test refills the ring itself.
  std::vector<float> out(2 * 512);
  for (int i = 0; i < 120; ++i) {
    mixer_->service();
    mixer_->render(out.data(), 512);
  }
  EXPECT_NEAR(out[2 * 511], 0.5, 1e-3);
  EXPECT_EQ(mixer_->underruns(), 0u);
  EXPECT_EQ(cacher.disk_reads(), reads + 1);

  // The sounds used last stay; the oldest were dropped and read again.
  ASSERT_TRUE(cacher.play(dir_ / "t5.wav", 0.0, 0.0));
  EXPECT_EQ(cacher.disk_reads(), reads + 1);
  ASSERT_TRUE(cacher.play(dir_ / "t0.wav", 0.0, 0.0));
  EXPECT_EQ(cacher.disk_reads(), reads + 2);

  // The long track's entry is gone by now; its length is still known, so a
  // playlist's duration does not read the file again.
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(cacher.play(dir_ / ("t" + std::to_string(i) + ".wav"), 0.0, 0.0));
  const size_t before = cacher.disk_reads();
  EXPECT_NEAR(cacher.length_seconds(dir_ / "long.wav"), 20.0, 1e-6);
  EXPECT_EQ(cacher.disk_reads(), before);
}

// The length of a track, its stream's and a playlist's durations are what
// decodes: an MP3 without its frame count says a longer length than plays
// (here some seconds: the player heard them as silence at the end).
TEST_F(SoundLoading, LengthsAreWhatDecodesNotWhatTheHeaderSays) {
  struct Case {
    const char* name;
    test::SoundFormat format;
    double seconds;
    bool hide_length;
  };
  const Case cases[] = {
      {"ten_minutes.mp3", test::SoundFormat::kMp3, 600, true},
      {"thirty.mp3", test::SoundFormat::kMp3, 30, true},
      {"short.mp3", test::SoundFormat::kMp3, 4, true},
      {"honest.mp3", test::SoundFormat::kMp3, 30, false},
      {"thirty.ogg", test::SoundFormat::kOgg, 30, false},
      {"thirty.flac", test::SoundFormat::kFlac, 30, false},
      {"thirty.wav", test::SoundFormat::kWav, 30, false},
  };
  SoundManager manager(mixer_, dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / c.name;
    test::write_tone(path, {.seconds = c.seconds, .sample_rate = 44100, .frequency = 440, .format = c.format});
    if (c.hide_length) test::hide_mp3_length(path, 64 * 1024);
    SoundReader reader(path);
    const double claimed = static_cast<double>(reader.info().frames) / 44100;
    const double decoded = static_cast<double>(count_frames(reader)) / 44100;
    // Encoders add at most a frame or two of padding.
    EXPECT_NEAR(decoded, c.seconds, 0.1);
    if (c.hide_length) {
      EXPECT_GT(claimed - decoded, 1.0) << "the file should claim more than it holds";
    }

    EXPECT_NEAR(manager.sound_cacher().length_seconds(path), decoded, 1e-6);
    auto stream = manager.sound_cacher().make_stream(path);
    ASSERT_TRUE(stream);
    EXPECT_NEAR(stream->length_seconds(), decoded, 1e-6);
    ASSERT_TRUE(manager.add_playlist("p", {c.name}, {.auto_start = false}));
    EXPECT_EQ(manager.get_playlist("p")->get_total_duration(), static_cast<int64_t>(decoded * 1000 + 1e-6));
  }
}

}  // namespace
}  // namespace tarvoss::audio
