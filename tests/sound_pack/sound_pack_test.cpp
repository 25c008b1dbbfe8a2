// The generated sound pack: every sound the client plays by itself is there,
// in a format it decodes, and every file is loud enough to hear, never clips
// and stays short.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "sound_pack/sound_pack.h"
#include "support/temp_dir.h"

namespace tarvoss::sound_pack {
namespace {

// The defaults stand for a file that could not be opened: its zero length fails the `seconds`
// checks of both tests.
struct Level {
  double peak = 0;
  double rms_db = -200;
  double seconds = 0;
  int major_format = 0;
};

// Peak and loudness are taken over the samples of all channels together, as libsndfile returns
// them interleaved. Samples are floats with full scale at 1.0, so the decibels are relative to
// full scale.
Level measure(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  Level level;
  double sum = 0;
  for (float v : samples) {
    level.peak = std::max(level.peak, static_cast<double>(std::abs(v)));
    sum += static_cast<double>(v) * v;
  }
  // The mean square is already a power, hence 10 and not 20: a constant 0.1 gives 0.01, or -20 dB.
  // The tiny addend keeps log10 away from zero and puts pure silence at -200 dB, and the max
  // avoids dividing by zero for an empty file.
  level.rms_db = 10 * std::log10(sum / static_cast<double>(std::max<std::size_t>(1, samples.size())) + 1e-20);
  level.seconds = static_cast<double>(info.frames) / info.samplerate;
  // The mask keeps the container type (WAV, Ogg) and drops the encoding inside it.
  level.major_format = info.format & SF_FORMAT_TYPEMASK;
  return level;
}

class SoundPackTest : public ::testing::Test {
 protected:
  // The pack is written once for the whole suite, since the tests only read it; that is why the
  // folder is a static pointer and not a fixture member.
  static void SetUpTestSuite() {
    folder_ = new test::TempDir();
    write_sound_pack(folder_->path() / "sounds");
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::filesystem::path sounds() { return folder_->path() / "sounds"; }
  static test::TempDir* folder_;
};
test::TempDir* SoundPackTest::folder_ = nullptr;

TEST_F(SoundPackTest, HoldsEverySoundTheClientPlaysByItself) {
  const char* const names[] = {
      "open.ogg", "connectloop.ogg", "welcome.ogg", "menuclick.ogg", "menuenter.ogg", "notify.ogg",
      "pingstart.ogg", "pingstop.ogg", "typing1.ogg", "typing2.ogg", "typing3.ogg", "typing4.ogg",
      "chat.ogg", "chatlocal.ogg",
      // Dialog cues are WAV files.
      "button_press.wav", "checkbox_on.wav", "checkbox_off.wav", "error.wav", "list_move.wav",
      "checkbox_list_on.wav", "checkbox_list_off.wav", "dropdown_move.wav", "element_focus.wav"};
  for (const char* name : names) {
    const auto level = measure(sounds() / name);
    EXPECT_GT(level.seconds, 0.0) << name << " is missing or unreadable";
    const bool wav = std::string(name).ends_with(".wav");
    EXPECT_EQ(level.major_format, wav ? SF_FORMAT_WAV : SF_FORMAT_OGG) << name;
  }
}

TEST_F(SoundPackTest, EveryFileIsNormalisedAndShort) {
  std::set<std::string> seen;
  for (const auto& entry : entries()) {
    // insert() reports false in `second` when the name is already in the set.
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name << " is listed twice";
    const auto level = measure(sounds() / entry.name);
    ASSERT_GT(level.seconds, 0.0) << entry.name;
    // Lossy coding moves the peak a little around the target, never to the rails.
    EXPECT_NEAR(level.peak, kTargetPeak, 0.12) << entry.name;
    EXPECT_LT(level.peak, 0.95) << entry.name;
    EXPECT_GT(level.rms_db, -36.0) << entry.name << " is too quiet";
    // As amplitudes, the two loudness limits are about 0.016 and 0.56 of full scale.
    EXPECT_LT(level.rms_db, -5.0) << entry.name << " is too loud";
    EXPECT_LE(level.seconds, 10.0) << entry.name;
  }
}

}  // namespace
}  // namespace tarvoss::sound_pack
