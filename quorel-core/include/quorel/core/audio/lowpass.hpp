#pragma once
// The Kaiser-windowed (beta 8) sinc low-pass shared by both rate converters.

#include <cstddef>
#include <vector>

namespace quorel::core {

// `taps` coefficients summing to 1; `cutoff` in cycles per sample of the higher rate.
std::vector<double> design_lowpass(std::size_t taps, double cutoff);

// The zeroth-order modified Bessel function of the first kind, by its power series.
double bessel_i0(double x);

}  // namespace quorel::core
