// Loading sounds: files are read and decoded outside the sound manager's
// lock (menu clicks and volume keys never wait for a disk), and the decoded
// samples kept in memory are bounded while the file bytes stay cached.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "core/audio/audio_playlist.h"
#include "core/audio/audio_test_support.h"
#include "core/audio/sound_manager.h"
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

}  // namespace
}  // namespace tarvoss::audio
