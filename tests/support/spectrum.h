#pragma once
#include <vector>

namespace tarvoss::test {

// The spectrum of one channel of interleaved stereo frames, for checking what
// a resampler adds to a pure tone.
struct ToneSpectrum {
  double tone_hz = 0;        // the strongest component
  double tone_level_db = 0;  // its level, dB relative to full scale
  double spur_hz = 0;        // the strongest other component (an alias)
  double spur_db = 0;        // its level relative to the tone (negative: below)
};

// Analyses the first power-of-two run of frames (at most 65536) of `channel`,
// through a 4-term Blackman-Harris window; components within `guard_hz` of the
// tone and below 50 Hz are not counted as spurs.
ToneSpectrum analyse_tone(const std::vector<float>& stereo, int channel, int rate, double guard_hz = 300);

}  // namespace tarvoss::test
