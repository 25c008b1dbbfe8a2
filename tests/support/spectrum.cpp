/*
 * Finds the strongest frequency in one stereo channel and the strongest component away from it.
 * analyse_tone() windows a power-of-two run of frames, transforms it with fft() and searches the
 * lower half of the bins twice, first for the tone, then for the spur.
 */
#include "support/spectrum.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace tarvoss::test {
namespace {

// Works in place and needs a power-of-two size. The first loop sorts into bit-reversed order (for
// n = 8, index 1 swaps with 4); the second joins pairs of half-length transforms until one is
// left.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k];
        const auto v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

}  // namespace

ToneSpectrum analyse_tone(const std::vector<float>& stereo, int channel, int rate, double guard_hz) {
  ToneSpectrum result;
  size_t n = 1;
  while (n * 2 <= stereo.size() / 2 && n * 2 <= 65536) n *= 2;
  // With 1000 frames n stops at 512, and the result keeps its zeros.
  if (n < 1024) return result;
  std::vector<std::complex<double>> bins(n);
  double window_sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    window_sum += w;
    bins[i] = stereo[2 * i + static_cast<size_t>(channel)] * w;
  }
  fft(bins);
  const double hz_per_bin = static_cast<double>(rate) / static_cast<double>(n);
  std::vector<double> magnitude(n / 2);
  size_t tone = 1;
  for (size_t k = 1; k < n / 2; ++k) {
    // Dividing by the window's sum undoes its gain, and the 2 restores the half of a real tone
    // that lies in the upper bins, so a full-scale sine reads about 0 dB.
    magnitude[k] = 2 * std::abs(bins[k]) / window_sum;
    if (magnitude[k] > magnitude[tone]) tone = k;
  }
  // Bin 0 is not searched, so 0 means that no spur was found.
  size_t spur = 0;
  for (size_t k = 1; k < n / 2; ++k) {
    const double hz = static_cast<double>(k) * hz_per_bin;
    if (hz < 50 || std::abs(hz - static_cast<double>(tone) * hz_per_bin) < guard_hz) continue;
    if (spur == 0 || magnitude[k] > magnitude[spur]) spur = k;
  }
  // The floor turns silence into -240 dB instead of minus infinity.
  const auto db = [](double m) { return 20 * std::log10(std::max(m, 1e-12)); };
  result.tone_hz = static_cast<double>(tone) * hz_per_bin;
  result.tone_level_db = db(magnitude[tone]);
  if (spur != 0) {
    result.spur_hz = static_cast<double>(spur) * hz_per_bin;
    result.spur_db = db(magnitude[spur]) - result.tone_level_db;
  }
  return result;
}

}  // namespace tarvoss::test
