/*
 * Checks the mixer and the sound decoder by comparing rendered samples with values worked out by
 * hand. A test builds a short sound, creates a stream from it, calls play() and then pulls frames
 * with render(), so playback time advances by the frames asked for and not by a clock. Output is
 * interleaved stereo: frame k has its left sample at index 2k and its right at 2k + 1. End
 * callbacks arrive on another thread, so tests that depend on them wait before they read the
 * result. The decoder tests need no mixer and pass file bytes straight to probe_sound() and
 * decode_sound().
 */
#include "core/audio/mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "core/audio/audio_error.h"
#include "core/audio/sound_cacher.h"
#include "core/audio/audio_test_support.h"
#include "support/sound_files.h"
#include "support/spectrum.h"
#include "support/temp_dir.h"

namespace tarvoss::audio {
namespace {

using test::constant_sound;
using test::make_sound;
using test::render_seconds;

// Two floats are reserved per frame because render() writes left and right interleaved. Successive
// calls on one mixer continue where the last one stopped.
std::vector<float> render_frames(Mixer& mixer, size_t frames) {
  std::vector<float> out(frames * 2);
  mixer.render(out.data(), frames);
  return out;
}

TEST(Mixer, PanAndVolumeFollowTheBalanceLaw) {
  struct Case {
    double pan, volume, left, right;
  };
  // A balance only turns down the far side and leaves the near one at full level. For a 0.5
  // source, pan 0.5 gives left 0.5 * (1 - 0.5) = 0.25 and right 0.5; pan -0.5 at volume 0.5 gives
  // left 0.25 and right 0.5 * 0.5 * 0.5 = 0.125.
  const Case cases[] = {
      {0.0, 1.0, 0.5, 0.5},  {-1.0, 1.0, 0.5, 0.0}, {1.0, 1.0, 0.0, 0.5},
      {0.5, 1.0, 0.25, 0.5}, {-0.5, 0.5, 0.25, 0.125}, {0.0, 0.0, 0.0, 0.0},
  };
  auto mixer = Mixer::create(48000);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pan " << c.pan << " volume " << c.volume);
    auto stream = mixer->create_stream(constant_sound(0.5F, 48000));
    stream->set_pan(c.pan);
    stream->set_volume(c.volume);
    stream->play();
    // Settings made before playback hold from the very first frame.
    const auto out = render_frames(*mixer, 512);
    EXPECT_NEAR(out[0], c.left, 1e-6);
    EXPECT_NEAR(out[1], c.right, 1e-6);
    // Samples 1022 and 1023 are frame 511, the last one rendered, so the levels must hold to the
    // end of the block.
    EXPECT_NEAR(out[1022], c.left, 1e-6);
    EXPECT_NEAR(out[1023], c.right, 1e-6);
    // The mixer is shared by all cases; a stream left playing would add its level to the next
    // case's output.
    stream->stop();
  }
}

TEST(Mixer, PeakLevelHoldsTheLoudestRenderedSample) {
  auto mixer = Mixer::create(48000);
  render_frames(*mixer, 256);
  EXPECT_EQ(mixer->peak_level(), 0.0F);  // silence
  // A negative source shows that the peak is a magnitude: -0.5 must read as 0.5.
  auto loud = mixer->create_stream(constant_sound(-0.5F, 48000));
  loud->play();
  render_frames(*mixer, 256);
  EXPECT_NEAR(mixer->peak_level(), 0.5F, 1e-6);
  loud->stop();
  auto quiet = mixer->create_stream(constant_sound(0.25F, 48000));
  quiet->play();
  render_frames(*mixer, 256);
  EXPECT_NEAR(mixer->peak_level(), 0.5F, 1e-6);  // a quieter sound keeps the peak
}

TEST(Mixer, StereoSourcesKeepTheirChannelsAndOverlappingStreamsSum) {
  auto mixer = Mixer::create(48000);
  std::vector<float> stereo;
  for (int i = 0; i < 1000; ++i) {
    stereo.push_back(0.25F);
    stereo.push_back(-0.125F);
  }
  auto sound = make_sound(stereo, 2);
  auto a = mixer->create_stream(sound);
  auto b = mixer->create_stream(sound);
  a->play();
  b->play();
  const auto out = render_frames(*mixer, 256);
  // Samples 10 and 11 are the left and right of frame 5. Two copies add up to 2 * 0.25 = 0.5 and 2
  // * -0.125 = -0.25, so a swap or mix of the channels would show.
  EXPECT_NEAR(out[10], 0.5, 1e-6);
  EXPECT_NEAR(out[11], -0.25, 1e-6);
  EXPECT_EQ(mixer->playing_count(), 2U);
}

TEST(Mixer, VolumeChangesRampOverOneBlockWithoutJumps) {
  auto mixer = Mixer::create(48000);
  auto stream = mixer->create_stream(constant_sound(1.0F, 48000));
  stream->play();
  // One block at full volume comes first so that the change meets a stream already sounding.
  // Settings made before playback hold from the first frame and would leave no ramp to measure.
  render_frames(*mixer, 256);
  stream->set_volume(0.0);
  const auto ramp = render_frames(*mixer, 256);
  // Compares left samples of neighbouring frames: the level may only fall. It starts above 0.9 and
  // reaches zero at sample 510, the left of the block's last frame.
  for (size_t i = 1; i < 256; ++i) EXPECT_LE(ramp[2 * i], ramp[2 * (i - 1)] + 1e-6);
  EXPECT_GT(ramp[0], 0.9);
  EXPECT_NEAR(ramp[510], 0.0, 1e-6);
  const auto after = render_frames(*mixer, 256);
  EXPECT_NEAR(after[0], 0.0, 1e-6);
}

// A ramp is smooth enough for the band-limited resampler to follow exactly:
// output frame k reads the source at k * step (the first frames ring a
// little, as a sinc filter does at the ramp's sudden start from silence).
TEST(Mixer, ResamplesAtTheStreamFrequency) {
  struct Case {
    int source_rate;
    double pitch;
    // Source frames consumed per output frame: source_rate * pitch / 48000, so 24000 Hz at pitch
    // 1.0 gives 0.5.
    double step;
  };
  const Case cases[] = {{48000, 1.5, 1.5}, {48000, 0.5, 0.5}, {24000, 1.0, 0.5}, {96000, 1.0, 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source_rate << " Hz, pitch " << c.pitch);
    auto mixer = Mixer::create(48000);
    // The fastest case reads 4000 * 2.0 = 8000 source frames, so a ramp of 20000 never runs out.
    std::vector<float> ramp(20000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 1e-4F;
    auto stream = mixer->create_stream(make_sound(ramp, 1, c.source_rate));
    stream->set_frequency(static_cast<int>(stream->frequency() * c.pitch));
    stream->play();
    const auto out = render_frames(*mixer, 4000);
    for (size_t k : {0UL, 1UL}) EXPECT_NEAR(out[2 * k], k * c.step * 1e-4, 5e-5) << "frame " << k;
    // The ramp climbs 1e-4 per source frame, so a tolerance of 1e-5 is a tenth of a frame. At step
    // 1.5, output frame 1000 reads source frame 1500 and must give 0.15.
    for (size_t k : {7UL, 1000UL, 3999UL}) {
      EXPECT_NEAR(out[2 * k], k * c.step * 1e-4, 1e-5) << "frame " << k;
    }
    // Position is counted in seconds of the source, not of the output: at pitch 1.5, 4000 output
    // frames cover 6000 source frames, or 0.125 s.
    EXPECT_NEAR(stream->position_seconds(), 4000 * c.step / c.source_rate, 1.0 / c.source_rate);
  }
}

// A tone made at another rate than the output's, or played at another pitch,
// comes out at the right frequency with no alias within 60 dB of it (linear
// interpolation left a 13.9 kHz alias 21 dB under a 10 kHz tone at 44.1 kHz).
TEST(Mixer, ResampledTonesCarryNoAudibleAlias) {
  struct Case {
    int source_rate;
    double tone_hz;
    double pitch;
    int output_rate;
  };
  const Case cases[] = {
      {44100, 10000, 1.0, 48000}, {44100, 15000, 1.0, 48000}, {22050, 5000, 1.0, 48000},
      {48000, 10000, 1.0, 44100}, {48000, 6000, 1.5, 48000},  {32000, 3000, 0.8, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tone_hz << " Hz at " << c.source_rate << " Hz, pitch " << c.pitch
                                    << ", output " << c.output_rate);
    auto mixer = Mixer::create(c.output_rate);
    // Two seconds of source are enough for one second of output at the highest pitch, 1.5, which
    // uses up 1.5 seconds of it.
    std::vector<float> tone(static_cast<size_t>(c.source_rate) * 2);
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * c.tone_hz * i / c.source_rate));
    }
    auto stream = mixer->create_stream(make_sound(tone, 1, c.source_rate));
    if (c.pitch != 1.0) stream->set_frequency(static_cast<int>(stream->frequency() * c.pitch));
    stream->play();
    auto out = test::render_seconds(*mixer, 1.0);
    out.erase(out.begin(), out.begin() + 2 * 4096);  // past the onset
    const auto spectrum = test::analyse_tone(out, 0, c.output_rate);
    // Pitch scales the tone: 6000 Hz at 1.5 must come out at 9000 Hz.
    EXPECT_NEAR(spectrum.tone_hz, c.tone_hz * c.pitch, 10.0);
    EXPECT_LT(spectrum.spur_db, -60.0) << "alias at " << spectrum.spur_hz << " Hz";
  }
}

TEST(Mixer, LoopingWrapsAndTurningItOffEndsAtTheNextEnd) {
  auto mixer = Mixer::create(48000);
  std::vector<float> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 0.01F;
  auto stream = mixer->create_stream(make_sound(ramp));
  stream->set_looping(true);
  stream->play();
  // 250 frames of a 100-frame sound are two full passes and 50 frames of a third, hence the
  // position of 50 / 48000 below.
  const auto out = render_frames(*mixer, 250);
  EXPECT_NEAR(out[2 * 100], 0.0, 1e-6);  // the loop starts again
  EXPECT_NEAR(out[2 * 120], 0.2, 1e-6);
  EXPECT_TRUE(stream->is_playing());
  EXPECT_NEAR(stream->position_seconds(), 50.0 / 48000, 1e-9);
  stream->set_looping(false);
  // Only 50 frames of the current pass are left, so 100 more cross its end, where the stream must
  // now stop.
  render_frames(*mixer, 100);
  EXPECT_FALSE(stream->is_playing());
}

TEST(Mixer, EndNotificationArrivesOnItsOwnThreadOnceAndStoppedStreamsStaySilent) {
  auto mixer = Mixer::create(48000);
  auto ending = mixer->create_stream(constant_sound(0.5F, 300));
  auto stopped = mixer->create_stream(constant_sound(0.5F, 300));
  std::atomic<int> ends{0};
  std::atomic<bool> other_thread{false};
  const auto test_thread = std::this_thread::get_id();
  ending->set_end_callback([&] {
    // Stored before the count goes up, so a test that has seen the count reach 1 also sees this
    // value.
    other_thread = std::this_thread::get_id() != test_thread;
    ++ends;
  });
  std::atomic<int> stopped_ends{0};
  stopped->set_end_callback([&] { ++stopped_ends; });
  ending->play();
  stopped->play();
  stopped->stop();
  EXPECT_FALSE(stopped->is_playing());
  const auto out = render_frames(*mixer, 1024);
  EXPECT_NEAR(out[0], 0.5, 1e-6);  // only one of the two streams sounds
  EXPECT_NEAR(out[2 * 400], 0.0, 1e-6);
  ASSERT_TRUE(test::wait_until([&] { return ends.load() == 1; }));
  EXPECT_TRUE(other_thread.load());
  EXPECT_FALSE(ending->is_playing());
  EXPECT_EQ(mixer->playing_count(), 0U);
  EXPECT_DOUBLE_EQ(ending->position_seconds(), ending->length_seconds());
  // A second block and a drained notification queue give a repeated or stray callback the chance
  // to show before the counts are read.
  render_frames(*mixer, 1024);
  mixer->wait_for_notifications();
  EXPECT_EQ(ends.load(), 1);
  EXPECT_EQ(stopped_ends.load(), 0);
}

TEST(Mixer, EndCallbackMayStartTheNextStream) {
  auto mixer = Mixer::create(48000);
  auto first = mixer->create_stream(constant_sound(0.5F, 100));
  // Far longer than what is rendered here, so it is still sounding at 0.25 whenever the callback
  // starts it.
  auto second = mixer->create_stream(constant_sound(0.25F, 100000));
  first->set_end_callback([&] { second->play(); });
  first->play();
  render_frames(*mixer, 512);
  ASSERT_TRUE(test::wait_until([&] { return second->is_playing(); }));
  const auto out = render_frames(*mixer, 16);
  EXPECT_NEAR(out[0], 0.25, 1e-6);
}

TEST(Mixer, PlayAfterTheEndStartsAgainFromTheBeginning) {
  auto mixer = Mixer::create(48000);
  auto stream = mixer->create_stream(constant_sound(0.5F, 100));
  stream->play();
  render_frames(*mixer, 256);
  ASSERT_TRUE(test::wait_until([&] { return mixer->playing_count() == 0; }));
  // The finished stream's position rests at its end, so play() has to rewind; otherwise the next
  // frames would be silent.
  stream->play();
  EXPECT_TRUE(stream->is_playing());
  EXPECT_NEAR(render_frames(*mixer, 4)[0], 0.5, 1e-6);
}

// Long files decode as they play; the worker keeps each ring filled.
TEST(Mixer, LongFilesStreamWithoutGapsAndLoop) {
  test::TempDir dir;
  // One second over the limit for decoding a file whole, so the stream takes the
  // decode-as-it-plays path. Source and output share 8000 Hz, which keeps resampling out of the
  // comparison.
  const double seconds = Mixer::kDecodeWholeSeconds + 1.0;
  test::write_tone(dir / "long.wav", {.seconds = seconds, .sample_rate = 8000, .frequency = 0.0, .amplitude = 0.5});
  auto bytes = std::make_shared<const std::string>(test::read_file(dir / "long.wav"));
  auto mixer = Mixer::create(8000);
  auto stream = mixer->create_stream(bytes);
  EXPECT_NEAR(stream->length_seconds(), seconds, 1e-6);
  std::atomic<int> ends{0};
  stream->set_end_callback([&] { ++ends; });
  stream->play();
  std::vector<float> block(2 * 512);
  size_t rendered = 0;
  bool silent_gap = false;
  // Stopping 512 frames early keeps every checked block inside the sound; the silence after its
  // end would otherwise count as a gap.
  while (rendered < static_cast<size_t>(seconds * 8000) - 512) {
    // This loop runs faster than real time, so it fills the ring itself before each block instead
    // of relying on the worker to keep pace.
    mixer->service();
    mixer->render(block.data(), 512);
    rendered += 512;
    for (float v : block) silent_gap |= std::abs(v - 0.5F) > 1e-4F;
  }
  EXPECT_FALSE(silent_gap);
  EXPECT_EQ(mixer->underruns(), 0U);
  // At most 512 frames remain, so these 2048 are sure to pass the end.
  for (int i = 0; i < 4; ++i) {
    mixer->service();
    mixer->render(block.data(), 512);
  }
  ASSERT_TRUE(test::wait_until([&] { return ends.load() == 1; }));

  // Looping: the position wraps and the samples go on.
  stream->set_looping(true);
  stream->play();
  for (size_t done = 0; done < static_cast<size_t>((seconds + 0.5) * 8000); done += 512) {
    mixer->service();
    mixer->render(block.data(), 512);
  }
  EXPECT_TRUE(stream->is_playing());
  // The loop renders about half a second more than the file's length, so a position under one
  // second shows that it wrapped.
  EXPECT_LT(stream->position_seconds(), 1.0);
  EXPECT_NEAR(block[100], 0.5, 1e-4);
}

TEST(Mixer, UndecodableBytesAreAnError) {
  auto mixer = Mixer::create(48000);
  // The failure must come when the stream is created, not later during playback.
  EXPECT_THROW(mixer->create_stream(std::make_shared<const std::string>("not a sound file at all")), AudioError);
}

TEST(Decoder, ReadsOggFlacAndWav) {
  test::TempDir dir;
  const std::pair<const char*, test::SoundFormat> formats[] = {
      {"a.ogg", test::SoundFormat::kOgg}, {"a.flac", test::SoundFormat::kFlac}, {"a.wav", test::SoundFormat::kWav}};
  for (const auto& [name, format] : formats) {
    SCOPED_TRACE(name);
    test::write_tone(dir / name, {.seconds = 0.5, .sample_rate = 44100, .channels = 2, .format = format});
    auto sound = decode_sound(std::make_shared<const std::string>(test::read_file(dir / name)));
    EXPECT_EQ(sound->channels, 2);
    EXPECT_EQ(sound->sample_rate, 44100);
    // Half a second at 44100 Hz is 22050 frames.
    EXPECT_NEAR(static_cast<double>(sound->frames()), 22050.0, 1.0);
  }
}

// A FLAC header may claim any length (36 bits of frames); decoding must read
// what is there instead of trusting the claim with memory.
TEST(Decoder, AnInflatedLengthInTheHeaderDecodesWhatIsThere) {
  test::TempDir dir;
  test::write_tone(dir / "a.flac", {.seconds = 0.25, .sample_rate = 8000, .channels = 1, .format = test::SoundFormat::kFlac});
  std::string bytes = test::read_file(dir / "a.flac");
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(bytes.compare(0, 4, "fLaC"), 0);
  // STREAMINFO starts at byte 8; its total frame count is the low 4 bits of
  // byte 21 and bytes 22 to 25.
  bytes[21] = static_cast<char>(bytes[21] | 0x0F);
  for (int i = 22; i <= 25; ++i) bytes[i] = static_cast<char>(0xFF);
  const auto shared = std::make_shared<const std::string>(bytes);
  // Confirms that the patch reached the right field: all 36 bits set claim 2^36 - 1 frames, about
  // 275 GB at four bytes a sample.
  ASSERT_GT(probe_sound(shared).frames, int64_t{1} << 35);
  std::shared_ptr<const DecodedSound> sound;
  ASSERT_NO_THROW(sound = decode_sound(shared));
  // The real content is 0.25 s at 8000 Hz, which is 2000 frames.
  EXPECT_EQ(sound->frames(), 2000);
}

}  // namespace
}  // namespace tarvoss::audio
