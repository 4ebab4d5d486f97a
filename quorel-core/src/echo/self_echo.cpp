/*
 * Decides whether a captured frame is the program's own playback coming back. Each call to detect
 * stores the frame, lays both histories out by age, and first tries the lag it is locked to. If
 * that fails, every lag is scored by how well the played levels explain the captured ones, and a
 * lag must win steadily before it is locked. Lags count half frames: even ones read even_, odd
 * ones read odd_, whose points lie midway between two played frames.
 */
#include "quorel/core/echo/self_echo.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorel::core {
namespace {

constexpr double kFloatEpsilon = 1.1920929e-7;
constexpr double kCentredEpsilon = 1.1920928955078125e-7;
constexpr std::uint64_t kMinLoudFrames = 20;
constexpr double kMaxResidual = 0.05;
constexpr double kMaxGain = 1.25;
constexpr double kMaxSpread = 0.1;
constexpr std::uint64_t kStableWithin = 3;  // half frames
constexpr std::uint32_t kFramesToLock = 15;
constexpr double kLogRatioTolerance = 0.2;
const float kLevelTolerance = static_cast<float>(std::pow(10.0, 6.0 / 20.0));  // 6 dB

// Negative, infinite and not-a-number input becomes zero, so the history holds only finite values.
float clean(float x) { return std::isfinite(x) && x > 0.0f ? x : 0.0f; }

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Fills the arrays that fit_lanes and check read, so it must run before either, and after the new
// frame is stored. Index 0 is the newest point on both sides.
void SelfEcho::gather(const EchoEnvelope& outbound) {
  loud_captured_ = 0;
  for (std::size_t k = 0; k < kCaptured; ++k) {
    // write_index_ is the slot to overwrite next, so the newest point lies one before it; adding
    // kCaptured first keeps the unsigned value from going below zero.
    const std::size_t slot = (write_index_ + kCaptured - 1 - k) % kCaptured;
    cu_[k] = captured_[slot].rms;
    ca_[k] = captured_[slot].ratio;
    cl_[k] = captured_log_[slot];
    c_loud_[k] = cu_[k] >= kThreshold;
    c_has_ratio_[k] = ca_[k] > 0.0f;
    loud_captured_ += cu_[k] >= kThreshold;
  }
  const auto fill = [](Played& p, std::size_t a, float rms, float ratio, double log_ratio) {
    p.rms[a] = rms;
    p.ratio[a] = ratio;
    p.log_ratio[a] = log_ratio;
    const double v = rms;
    const bool loud = rms >= kThreshold;
    p.level[a] = v;
    p.square[a] = v * v;
    p.loud_level[a] = loud ? v : 0.0;
    p.loud_square[a] = loud ? v * v : 0.0;
    p.loud[a] = loud ? 1.0 : 0.0;
    p.loud_with_ratio[a] = loud && ratio > 0.0f ? 1.0 : 0.0;
  };
  // Each played point is fetched once and carried over as the newer neighbour of the next age.
  EnvelopePoint next = outbound.point(0);
  double next_log = outbound.log_ratio(0);
  for (std::size_t a = 0; a < kPlayedAges; ++a) {
    const EnvelopePoint p = next;
    const double p_log = next_log;
    next = outbound.point(a + 1);
    next_log = outbound.log_ratio(a + 1);
    fill(even_, a, p.rms, p.ratio, p_log);
    // Half a frame later: the mean of a point and the next older one (geometric for the ratio,
    // whose logarithm is then the mean of the two logarithms).
    const bool both = p.ratio > 0.0f && next.ratio > 0.0f;
    fill(odd_, a, (p.rms + next.rms) / 2.0f, both ? std::sqrt(p.ratio * next.ratio) : 0.0f,
         both ? (p_log + next_log) / 2.0 : 0.0);
  }
}

// Scores kLanes neighbouring lags in one pass. Lane l pairs captured point k with the played point
// at index offset + k + l, so the loads deliberately overlap from one k to the next.
void SelfEcho::fit_lanes(std::size_t parity, std::size_t offset,
                         std::array<LagFit, kLanes>& fits) const {
  const Played& played = parity == 0 ? even_ : odd_;
  const auto load = [](const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  Lanes su{}, sv{}, suu{}, svv{}, suv{}, m{}, loud_u{}, loud_v{}, log_sum{}, log_square{}, log_count{};
  // A pair of quiet points is skipped; every other pair counts. Where the captured point is
  // loud every lane uses its pair, else only lanes with a loud played point do: masks of 0 and 1
  // add exact zeros, leaving each sum as skipping would. Each lane sums in captured order.
  for (std::size_t k = 0; k < kCaptured; ++k) {
    const std::size_t at = offset + k;
    const double u = cu_[k];
    const double uu = u * u;
    if (c_loud_[k]) {
      const Lanes v = load(&played.level[at]);
      const Lanes v_loud = load(&played.loud[at]);
      su += u;
      sv += v;
      suu += uu;
      svv += load(&played.square[at]);
      suv += v * u;
      m += 1.0;
      loud_u += v_loud * u;
      loud_v += load(&played.loud_level[at]);
      if (c_has_ratio_[k]) {
        const Lanes has_log = load(&played.loud_with_ratio[at]);
        // The mask of 0 or 1 cancels the difference where the played point is quiet or has no
        // ratio, and log_count counts the rest.
        const Lanes lr = has_log * (cl_[k] - load(&played.log_ratio[at]));
        log_sum += lr;
        log_square += lr * lr;
        log_count += has_log;
      }
    } else {
      const Lanes v_loud = load(&played.loud[at]);
      const Lanes loud_v_level = load(&played.loud_level[at]);
      su += v_loud * u;
      sv += loud_v_level;
      suu += v_loud * uu;
      svv += load(&played.loud_square[at]);
      suv += loud_v_level * u;
      m += v_loud;
    }
  }

  for (std::size_t l = 0; l < kLanes; ++l) {
    LagFit& f = fits[l];
    f = LagFit{};
    f.count = loud_captured_;
    // With fewer than two pairs there is no variation to compare, and a near-zero loud_v would
    // make the gain division meaningless; the lane keeps its fresh LagFit.
    if (m[l] < 2 || loud_v[l] <= kFloatEpsilon) continue;
    const double cov = suv[l] - su[l] * sv[l] / m[l];
    const double su_c = suu[l] - su[l] * su[l] / m[l];
    const double sv_c = svv[l] - sv[l] * sv[l] / m[l];
    // Levels that do not rise and fall together cannot be an echo, and a flat series on either
    // side would divide by almost nothing.
    if (cov <= 0 || su_c <= kCentredEpsilon || sv_c <= kCentredEpsilon) continue;
    f.kind = log_count[l] > 0 ? LagFit::kLogRatio : LagFit::kNoLogRatio;
    if (log_count[l] > 0) {
      // A fixed path from speaker to microphone shifts the log ratio by a steady amount, so the
      // mean is that shift and the spread tells how steady it is.
      f.log_ratio_mean = log_sum[l] / log_count[l];
      f.log_ratio_spread =
          std::sqrt(std::max(log_square[l] / log_count[l] - f.log_ratio_mean * f.log_ratio_mean, 0.0));
    }
    // The share of the captured variation that the played levels leave unexplained. With su_c 4,
    // sv_c 1 and cov 1.96 it is (4 - 3.8416) / 4, about 0.04, which passes kMaxResidual.
    f.residual = (su_c - cov * cov / sv_c) / su_c;
    // Both sums take only pairs in which captured and played points are loud, so background noise
    // in pauses does not raise the gain.
    f.gain = loud_u[l] / loud_v[l];
  }
}

// Each of the newest kCheckPoints captured points must match a played point within one frame of
// the lag, on level and, where known, on ratio. It relies on match_ from an earlier fit.
bool SelfEcho::check(std::uint64_t lag) const {
  const std::uint64_t frames = lag / 2;
  bool any_loud = false;
  for (std::uint64_t n = 0; n < kCheckPoints; ++n) {
    const float u = cu_[n];
    const float a = ca_[n];
    // For lag 7 and n 0, frames is 3 and the search covers half-frame positions 4 to 8; at lag 0
    // the lower end stops at 0 instead of wrapping.
    const std::uint64_t first = 2 * (frames + n >= 1 ? frames + n - 1 : 0);
    const std::uint64_t last = 2 * (frames + n + 1);
    bool matched = false;
    for (std::uint64_t h = first; h <= last; ++h) {
      const Played& played = h % 2 == 0 ? even_ : odd_;
      const std::size_t age = h / 2;
      const float v = played.rms[age];
      const float b = played.ratio[age];
      const float w = match_.gain * v;
      // Quiet against quiet agrees but proves nothing, so a window of such pairs alone still
      // returns false through any_loud.
      if (u < kThreshold && w < kThreshold) {
        matched = true;
        continue;
      }
      // Raising both to the threshold keeps a level just under it from failing against one just
      // over it.
      const float p = std::max(u, kThreshold);
      const float q = std::max(w, kThreshold);
      if (!(p * kLevelTolerance >= q && p <= q * kLevelTolerance)) continue;
      const bool ratio_agrees =
          a <= 0.0f || b <= 0.0f || !(u >= kThreshold && match_.kind == 1 && v >= kThreshold) ||
          std::fabs((cl_[n] - played.log_ratio[age]) - match_.log_ratio) <= kLogRatioTolerance;
      if (ratio_agrees) {
        matched = true;
        any_loud = true;
      }
    }
    if (!matched) return false;
  }
  return any_loud;
}

bool SelfEcho::detect(float rms, float ratio, const EchoEnvelope& outbound) {
  const EnvelopePoint point{clean(rms), clean(ratio)};
  // Stored before any early return, so quiet frames take their place in the history and the ages
  // stay aligned with playback.
  captured_[write_index_] = point;
  captured_log_[write_index_] = point.ratio > 0.0f ? std::log(static_cast<double>(point.ratio)) : 0.0;
  write_index_ = (write_index_ + 1) % kCaptured;

  const auto since_loud = outbound.frames_since_loud();
  // Without recent loud playback there is nothing to echo; the lock and the candidate are left as
  // they are.
  if (point.rms < kThreshold || !since_loud || *since_loud >= kQuietPlaybackFrames) return false;

  gather(outbound);
  const bool locked_on_entry = locked_;
  if (locked_on_entry && check(locked_lag_)) return true;

  // Every lag shares the captured frames, so too few loud ones rule them all out at once.
  std::uint64_t best = 0;
  LagFit best_fit;
  bool found = false;
  if (loud_captured_ >= kMinLoudFrames) {
    std::array<LagFit, kLanes> fits;
    for (std::size_t parity = 0; parity < 2; ++parity) {
      for (std::size_t offset = 0; 2 * offset + parity <= kMaxLag; offset += kLanes) {
        fit_lanes(parity, offset, fits);
        for (std::size_t l = 0; l < kLanes; ++l) {
          const std::uint64_t lag = 2 * (offset + l) + parity;
          const LagFit& f = fits[l];
          // The last group of lanes can reach past kMaxLag, so the bound is tested for each lane.
          const bool acceptable =
              lag <= kMaxLag && f.kind != LagFit::kNoFit && f.residual <= kMaxResidual &&
              f.gain <= kMaxGain && (f.kind == LagFit::kNoLogRatio || f.log_ratio_spread <= kMaxSpread);
          // The smallest residual wins; of equal ones, the smaller lag.
          if (acceptable && (!found || f.residual < best_fit.residual ||
                             (f.residual == best_fit.residual && lag < best))) {
            best = lag;
            best_fit = f;
            found = true;
          }
        }
      }
    }
  }

  if (!found) {
    has_candidate_ = false;
    stable_frames_ = 0;
    // The check at the locked lag already failed on entry.
    return false;
  }
  // A candidate at 42 followed by 40 is 2 half frames away and counts as stable; 39 would start
  // over at 1. The comparison is with the previous winner, so a slow drift is followed.
  if (has_candidate_ && distance(best, candidate_lag_) < kStableWithin) {
    if (stable_frames_ < std::numeric_limits<std::uint32_t>::max()) ++stable_frames_;
  } else {
    stable_frames_ = 1;
  }
  has_candidate_ = true;
  candidate_lag_ = best;
  if (stable_frames_ >= kFramesToLock) {
    locked_ = true;
    locked_lag_ = best;
  }
  if (!locked_) return false;
  // The gain and ratio shift are renewed only from a fit near the locked lag; a winner elsewhere
  // must not describe this one.
  if (distance(locked_lag_, best) < kStableWithin) {
    match_ = {best_fit.kind, static_cast<float>(best_fit.log_ratio_mean),
              static_cast<float>(best_fit.gain)};
  }
  return check(locked_lag_);
}

}  // namespace quorel::core
