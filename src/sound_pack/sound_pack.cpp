/*
 * Synthesises a set of short sounds and writes each one as a mono audio file. The helpers mix
 * tones and noise into a float buffer whose length is fixed beforehand; they add to what is
 * already there, so layers overlap, and whatever runs past the end is dropped. One table pairs
 * each file entry with the function that builds its samples, and both the list of entries and the
 * writer walk that table. Peaks are normalised after mixing and before encoding, since summed
 * layers can exceed full scale. Fixed seeds make the noise repeat from run to run.
 */
#include "sound_pack/sound_pack.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <stdexcept>

namespace tarvoss::sound_pack {
namespace fs = std::filesystem;
namespace {

constexpr int kRate = 44100;

using Samples = std::vector<float>;

// Equal temperament around note 69 at 440 Hz: twelve steps double the frequency, so note 81 is 880
// Hz.
double note(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

Samples silence(double seconds) { return Samples(static_cast<std::size_t>(seconds * kRate), 0.0f); }

// One layer of a sound. Most callers fill it by position, so the order of the fields matters;
// attack and release are in seconds, like start and length.
struct Tone {
  double start = 0;      // seconds
  double length = 0.1;   // seconds
  double freq = 440;     // Hz at the start
  double freq_end = 0;   // Hz at the end; 0: steady
  // Scales the sum of all partials, so several strong harmonics can push the peak above this
  // value.
  double amp = 0.5;
  double attack = 0.005;
  double release = 0.05;
  std::vector<double> harmonics = {1.0};  // relative level of partials 1, 2, 3...
  double vibrato = 0;    // depth in Hz at 5 Hz
};

// Adds a tone with a linear attack and an exponential-looking release, so
// every sound starts and ends without a click.
void add(Samples& out, const Tone& t) {
  const auto first = static_cast<std::size_t>(t.start * kRate);
  const auto count = static_cast<std::size_t>(t.length * kRate);
  double phase = 0;
  for (std::size_t i = 0; i < count && first + i < out.size(); ++i) {
    const double time = static_cast<double>(i) / kRate;
    const double progress = static_cast<double>(i) / static_cast<double>(count);
    // The glide is even in pitch rather than in Hz: from 600 to 1200 it passes about 849 halfway,
    // not 900.
    double freq = t.freq_end > 0 ? t.freq * std::pow(t.freq_end / t.freq, progress) : t.freq;
    freq += t.vibrato * std::sin(2 * std::numbers::pi * 5 * time);
    // The phase is accumulated instead of computed from the time, so a changing frequency never
    // makes the wave jump.
    phase += 2 * std::numbers::pi * freq / kRate;
    double value = 0;
    for (std::size_t h = 0; h < t.harmonics.size(); ++h) {
      value += t.harmonics[h] * std::sin(phase * static_cast<double>(h + 1));
    }
    // The lower bound avoids a division by zero when the attack is 0.
    double envelope = std::min(1.0, time / std::max(t.attack, 1e-4));
    const double left = t.length - time;
    // Squaring makes the tail drop quickly at first: halfway through the release the level is a
    // quarter. A release of 0 never gets here, because the time left is above 0 inside the loop.
    if (left < t.release) envelope *= std::pow(left / t.release, 2);
    out[first + i] += static_cast<float>(t.amp * envelope * value);
  }
}

// Low-passed noise with a fade in and out: clicks, rattles and wind.
void add_noise(Samples& out, double start, double length, double amp, double smooth, std::uint32_t seed,
               double fade = 0.005) {
  const auto first = static_cast<std::size_t>(start * kRate);
  const auto count = static_cast<std::size_t>(length * kRate);
  // Unsigned arithmetic wraps at 32 bits, which the generator relies on; the same seed gives the
  // same noise.
  std::uint32_t state = seed * 2654435761u + 1;
  double filtered = 0;
  for (std::size_t i = 0; i < count && first + i < out.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits are mapped to the range from -1 up to, but not including, 1.
    const double white = static_cast<double>(state >> 8) / double(1u << 24) * 2 - 1;
    // Moves part of the way to the new value on each sample. With smooth at 0 the noise passes
    // unchanged; at 0.985 only 1.5% of the gap is closed, which leaves a low rumble.
    filtered += (white - filtered) * (1 - smooth);
    const double time = static_cast<double>(i) / kRate;
    // Both ramps divide by the fade, so it must be greater than 0.
    double envelope = std::min({1.0, time / fade, (length - time) / fade});
    out[first + i] += static_cast<float>(amp * envelope * filtered);
  }
}

// A pluck: bright at first, then only the fundamental, decaying.
void pluck(Samples& out, double start, double length, int midi, double amp) {
  // The release takes 80% of the length, so the decay begins after the first fifth.
  add(out, Tone{start, length, note(midi), 0, amp, 0.004, length * 0.8, {1.0, 0.35, 0.15, 0.05}});
}

void chord(Samples& out, double start, double length, std::initializer_list<int> midis, double amp) {
  for (int m : midis) add(out, Tone{start, length, note(m), 0, amp, 0.04, length * 0.5, {1.0, 0.2, 0.05}});
}

Samples sweep(double length, double from, double to) {
  auto s = silence(length);
  add(s, Tone{0, length, from, to, 0.6, 0.005, length * 0.4, {1.0, 0.25}});
  return s;
}

Samples tick(double length, double freq, std::uint32_t seed) {
  auto s = silence(length);
  // The pitch drops by a fifth of its value along the way, and the noise below covers only the
  // first half, as the strike.
  add(s, Tone{0, length, freq, freq * 0.8, 0.5, 0.001, length * 0.9, {1.0, 0.3}});
  add_noise(s, 0, length * 0.5, 0.15, 0.3, seed, 0.001);
  return s;
}

Samples arpeggio(std::initializer_list<int> midis, double step, double ring) {
  // Leaves room for the last note to ring out: four notes with a step of 0.08 and a ring of 0.45
  // take 0.77 seconds, while the last one ends at 0.69.
  auto s = silence(step * static_cast<double>(midis.size()) + ring);
  double at = 0;
  for (int m : midis) {
    pluck(s, at, ring, m, 0.4);
    at += step;
  }
  return s;
}

// A short looping tune: a chord progression with a bass line and an
// arpeggiated melody, a whole number of bars so the loop point is on the beat.
Samples tune(int root, std::initializer_list<std::array<int, 3>> chords, double beat, int seed) {
  // Four beats to a bar: at 0.5 seconds a beat, four chords make a tune of exactly 8 seconds.
  const double bar = beat * 4;
  auto s = silence(bar * static_cast<double>(chords.size()));
  double at = 0;
  int step = seed;
  for (const auto& c : chords) {
    chord(s, at, bar, {root + c[0], root + c[1], root + c[2]}, 0.08);
    // The bass plays the chord's first note an octave down and stops just short of the next bar.
    add(s, Tone{at, bar * 0.95, note(root + c[0] - 12), 0, 0.25, 0.01, 0.3, {1.0, 0.5, 0.2}});
    for (int i = 0; i < 8; ++i) {
      const int pick = (i * 3 + step) % 3;
      // Eight notes half a beat apart fill the bar. The last rings on into the next bar, or is cut
      // at the end of the buffer, which keeps the length a whole number of bars.
      pluck(s, at + i * beat / 2, beat * 0.9, root + 12 + c[static_cast<std::size_t>(pick)], 0.18);
    }
    ++step;
    at += bar;
  }
  return s;
}

Samples wind(double length, double rise, double fall, std::uint32_t seed) {
  auto s = silence(length);
  // This short fade of 0.02 seconds applies at both ends even when rise and fall are 0.
  add_noise(s, 0, length, 0.5, 0.985, seed, 0.02);
  add(s, Tone{0, length, note(45), 0, 0.12, 0.02, 0.02, {1.0, 0.3}, 0.5});
  // Shape: rise from silence, fall to silence, or both at 0 for a steady loop.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double time = static_cast<double>(i) / kRate;
    double gain = 1;
    if (rise > 0) gain *= std::min(1.0, time / rise);
    if (fall > 0) gain *= std::min(1.0, (length - time) / fall);
    s[i] *= static_cast<float>(gain);
  }
  return s;
}

Samples crickets(double length) {
  auto s = wind(length, 0, 0, 7);
  // The 0.2 seconds of margin hold a whole group, whose third chirp ends after 0.16. A length of 4
  // gives groups at 0.3, 1.2, 2.1 and 3.0.
  for (double at = 0.3; at + 0.2 < length; at += 0.9) {
    for (int chirp = 0; chirp < 3; ++chirp) {
      add(s, Tone{at + chirp * 0.06, 0.04, 4200, 0, 0.05, 0.005, 0.02});
    }
  }
  return s;
}

Samples dice_roll() {
  auto s = silence(0.75);
  double at = 0;
  double gap = 0.04;
  std::uint32_t seed = 11;
  while (at < 0.65) {
    add_noise(s, at, 0.025, 0.6, 0.4, seed++, 0.002);
    // The seed has already moved on in the line above, so the first hit uses 12 and sounds at 900
    // + 137 * 2 = 1174 Hz.
    add(s, Tone{at, 0.03, 900.0 + 137.0 * (seed % 5), 0, 0.2, 0.001, 0.02});
    at += gap;
    // Each gap is 18% longer than the one before, so the hits slow down like a die coming to rest.
    gap *= 1.18;
  }
  return s;
}

using Maker = std::function<Samples()>;

// Built on the first call and kept. The makers run only when called, so asking for the names costs
// no synthesis.
const std::vector<std::pair<Entry, Maker>>& recipes() {
  static const std::vector<std::pair<Entry, Maker>> all = {
      // The client's own sounds.
      {{"open.ogg"}, [] { return arpeggio({72, 76, 79, 84}, 0.08, 0.45); }},
      {{"connectloop.ogg"}, [] {
         auto s = silence(2.0);
         for (int i = 0; i < 4; ++i) {
           // Each tone lasts 0.45 of its 0.5 seconds, so a short rest separates the notes, also
           // where the loop starts over.
           add(s, Tone{i * 0.5, 0.45, note(i % 2 ? 76 : 69), 0, 0.3, 0.08, 0.2, {1.0, 0.2}});
         }
         return s;
       }},
      {{"welcome.ogg"}, [] {
         auto s = silence(1.0);
         chord(s, 0, 0.3, {67, 71, 74}, 0.25);
         // Enters 0.05 seconds before the first chord ends, so the two blend without a gap.
         chord(s, 0.25, 0.75, {72, 76, 79, 84}, 0.2);
         return s;
       }},
      {{"menuclick.ogg"}, [] { return tick(0.03, 1500, 1); }},
      {{"menuenter.ogg"}, [] {
         auto s = silence(0.1);
         add(s, Tone{0, 0.05, 880, 0, 0.5, 0.002, 0.02, {1.0, 0.2}});
         add(s, Tone{0.045, 0.055, 1320, 0, 0.5, 0.002, 0.03, {1.0, 0.2}});
         return s;
       }},
      {{"notify.ogg"}, [] {
         auto s = silence(0.7);
         // The zeros leave out partials 2 and 4, which gives a hollow, bell-like tone.
         add(s, Tone{0, 0.6, note(88), 0, 0.4, 0.002, 0.55, {1.0, 0.0, 0.3, 0.0, 0.1}});
         add(s, Tone{0.15, 0.55, note(84), 0, 0.4, 0.002, 0.5, {1.0, 0.0, 0.3, 0.0, 0.1}});
         return s;
       }},
      {{"pingstart.ogg"}, [] { return sweep(0.12, 600, 1200); }},
      {{"pingstop.ogg"}, [] { return sweep(0.12, 1200, 600); }},
      {{"typing1.ogg"}, [] { return tick(0.04, 2200, 21); }},
      {{"typing2.ogg"}, [] { return tick(0.04, 2500, 22); }},
      {{"typing3.ogg"}, [] { return tick(0.04, 2000, 23); }},
      {{"typing4.ogg"}, [] { return tick(0.04, 2800, 24); }},
      {{"chat.ogg"}, [] { return arpeggio({74, 81}, 0.09, 0.2); }},
      {{"chatlocal.ogg"}, [] { return arpeggio({69, 74}, 0.09, 0.2); }},
      // Dialog cues.
      {{"button_press.wav", Kind::kWav}, [] { return tick(0.05, 1000, 31); }},
      {{"checkbox_on.wav", Kind::kWav}, [] { return sweep(0.08, 700, 1000); }},
      {{"checkbox_off.wav", Kind::kWav}, [] { return sweep(0.08, 1000, 700); }},
      {{"error.wav", Kind::kWav}, [] {
         auto s = silence(0.2);
         // Odd partials at about 1, 1/3 and 1/5 come close to a square wave, which sounds like a
         // buzzer.
         add(s, Tone{0, 0.2, 200, 0, 0.5, 0.005, 0.05, {1.0, 0.0, 0.33, 0.0, 0.2}});
         return s;
       }},
      {{"list_move.wav", Kind::kWav}, [] { return tick(0.025, 1800, 32); }},
      {{"checkbox_list_on.wav", Kind::kWav}, [] { return sweep(0.08, 900, 1300); }},
      {{"checkbox_list_off.wav", Kind::kWav}, [] { return sweep(0.08, 1300, 900); }},
      {{"dropdown_move.wav", Kind::kWav}, [] { return tick(0.03, 1200, 33); }},
      {{"element_focus.wav", Kind::kWav}, [] {
         auto s = silence(0.05);
         add(s, Tone{0, 0.05, 600, 0, 0.4, 0.003, 0.03});
         return s;
       }},
      // The demo game.
      {{"demo/roll.ogg"}, dice_roll},
      {{"demo/bank.ogg"}, [] {
         auto s = silence(0.5);
         add(s, Tone{0, 0.45, note(91), 0, 0.4, 0.001, 0.4, {1.0, 0.0, 0.4, 0.0, 0.2}});
         add(s, Tone{0.07, 0.4, note(96), 0, 0.3, 0.001, 0.35, {1.0, 0.0, 0.4}});
         return s;
       }},
      {{"demo/bust.ogg"}, [] {
         auto s = silence(0.9);
         const int notes[] = {62, 61, 60};
         for (int i = 0; i < 3; ++i) {
           // Only the third note glides down, toward note 58, and wavers; an end frequency of 0
           // keeps the others steady.
           add(s, Tone{i * 0.25, i == 2 ? 0.6 : 0.25, note(notes[i]), i == 2 ? note(58) : 0, 0.4, 0.01, 0.1,
                       {1.0, 0.6, 0.4, 0.2}, i == 2 ? 4.0 : 0.0});
         }
         return s;
       }},
      {{"demo/turn.ogg"}, [] {
         auto s = silence(0.8);
         add(s, Tone{0, 0.8, note(55), 0, 0.4, 0.003, 0.75, {1.0, 0.5, 0.0, 0.25, 0.0, 0.1}});
         return s;
       }},
      {{"demo/win.ogg"}, [] {
         auto s = arpeggio({67, 72, 76, 79}, 0.12, 0.6);
         // The arpeggio's buffer is 4 * 0.12 + 0.6 = 1.08 seconds long, so a chord of 0.6 from
         // 0.48 fits exactly.
         chord(s, 0.48, 0.6, {72, 76, 79, 84}, 0.15);
         return s;
       }},
      {{"demo/lose.ogg"}, [] { return arpeggio({69, 65, 62, 57}, 0.18, 0.5); }},
      {{"demo/select_play.ogg"}, [] { return tick(0.06, note(79), 41); }},
      {{"demo/select_rules.ogg"}, [] { return tick(0.06, note(76), 42); }},
      {{"demo/select_other.ogg"}, [] { return tick(0.06, note(72), 43); }},
      {{"demo/music_lobby.ogg"}, [] { return tune(60, {{0, 4, 7}, {-3, 0, 4}, {-7, -3, 0}, {-5, -1, 2}}, 0.5, 0); }},
      {{"demo/track1.ogg"}, [] { return tune(57, {{0, 3, 7}, {-4, 0, 3}, {-2, 2, 5}, {0, 3, 7}}, 0.4, 1); }},
      {{"demo/track2.ogg"}, [] { return tune(62, {{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}}, 0.35, 2); }},
      {{"demo/amb_intro.ogg"}, [] { return wind(1.5, 1.4, 0, 3); }},
      {{"demo/amb_loop.ogg"}, [] { return crickets(4.0); }},
      {{"demo/amb_outro.ogg"}, [] { return wind(1.5, 0, 1.4, 5); }},
  };
  return all;
}

void normalise(Samples& samples) {
  float peak = 0;
  for (float v : samples) peak = std::max(peak, std::abs(v));
  // A silent buffer stays as it is; dividing by its peak would be a division by zero.
  if (peak <= 0) return;
  const float gain = static_cast<float>(kTargetPeak) / peak;
  for (float& v : samples) v *= gain;
}

// The folder must exist already. With one channel a frame is a single sample, so the sample counts
// below are also frame counts.
void write(const fs::path& path, Kind kind, const Samples& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = kind == Kind::kOgg ? (SF_FORMAT_OGG | SF_FORMAT_VORBIS) : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // There is no handle after a failed open, so the null argument asks for the library's last open
  // error.
  if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  if (kind == Kind::kOgg) {
    double quality = 0.4;
    // The quality has to be set before the first samples are written, as the encoder is set up
    // then.
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  }
  const auto written = sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  // Closed before the checks, so the handle is released even when they throw; closing also writes
  // out the encoder's remaining data and can fail itself.
  const int closed = sf_close(file);
  if (written != static_cast<sf_count_t>(samples.size()) || closed != 0) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

// Copied once from the table, in its order, so the names cannot drift from what the writer
// produces.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> names = [] {
    std::vector<Entry> out;
    for (const auto& [entry, maker] : recipes()) out.push_back(entry);
    return out;
  }();
  return names;
}

void write_sound_pack(const fs::path& folder) {
  for (const auto& [entry, maker] : recipes()) {
    const fs::path path = folder / entry.name;
    // Done for each entry because a name may contain a folder, such as "demo/roll.ogg"; folders
    // that exist already are no error.
    fs::create_directories(path.parent_path());
    auto samples = maker();
    normalise(samples);
    // A failure throws out of the loop, and the files written before it stay in place.
    write(path, entry.kind, samples);
  }
}

}  // namespace tarvoss::sound_pack
