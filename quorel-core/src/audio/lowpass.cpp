/*
 * Designs a symmetric low-pass filter: a sinc shaped by a Kaiser window, whose values come from a
 * Bessel series.
 */
#include "quorel/core/audio/lowpass.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorel::core {

double bessel_i0(double x) {
  const double half = x / 2.0;
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 63; ++k) {
    const double f = half / k;
    term *= f * f;
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

std::vector<double> design_lowpass(std::size_t taps, double cutoff) {
  constexpr double kBeta = 8.0;
  std::vector<double> h(taps);
  if (taps == 0) return h;
  const double c = (static_cast<double>(taps) - 1.0) / 2.0;
  const double norm = bessel_i0(kBeta);
  double sum = 0.0;
  for (std::size_t j = 0; j < taps; ++j) {
    const double t = static_cast<double>(j) - c;
    // The sinc quotient is 0/0 at the centre tap, which exists when taps is odd; its limit there
    // is 2 * cutoff.
    const double ideal = t == 0.0 ? 2.0 * cutoff
                                  : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
    double arg = kBeta;
    if (c != 0.0) {
      const double r = t / c;
      arg = kBeta * std::sqrt(std::max(0.0, 1.0 - r * r));
    }
    h[j] = ideal * (bessel_i0(arg) / norm);
    sum += h[j];
  }
  // Makes the taps sum to 1, so a constant signal keeps its level.
  for (double& v : h) v /= sum;
  return h;
}

}  // namespace quorel::core
