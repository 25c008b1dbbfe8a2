// Loading sounds: files are read and decoded outside the sound manager's
// lock (menu clicks and volume keys never wait for a disk); the decoded
// samples and the file bytes kept in memory are bounded, long tracks stream
// from their file, and lengths are what decodes.
#include <gtest/gtest.h>

#include <condition_variable>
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

TEST_F(SoundLoading, APlaylistAdvanceReadsTheNextFileOutsideTheLock) {
  SoundManager manager(mixer_, dir_.path());
  ASSERT_TRUE(manager.add_playlist("p", {"a.wav", "b.wav"}, {.audio_type = "sound"}));
  auto playlist = manager.get_playlist("p");
  HeldLoad held(manager.sound_cacher(), "b.wav");
  // The first track ends on the mixer's notification thread, which loads b.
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
  const auto out = test::render_seconds(*mixer_, 1.5);
  EXPECT_NEAR(out[2 * 60000], 0.5, 1e-3);
  EXPECT_EQ(cacher.disk_reads(), reads + 1);

  // The sounds used last stay; the oldest were dropped and read again.
  ASSERT_TRUE(cacher.play(dir_ / "t5.wav", 0.0, 0.0));
  EXPECT_EQ(cacher.disk_reads(), reads + 1);
  ASSERT_TRUE(cacher.play(dir_ / "t0.wav", 0.0, 0.0));
  EXPECT_EQ(cacher.disk_reads(), reads + 2);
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
