#include "quorel/core/echo/self_echo.hpp"

#include <algorithm>
#include <cmath>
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

float clean(float x) { return std::isfinite(x) && x > 0.0f ? x : 0.0f; }

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

void SelfEcho::gather(const EchoEnvelope& outbound) {
  loud_captured_ = 0;
  for (std::size_t k = 0; k < kCaptured; ++k) {
    const std::size_t slot = (write_index_ + kCaptured - 1 - k) % kCaptured;
    cu_[k] = captured_[slot].rms;
    ca_[k] = captured_[slot].ratio;
    cl_[k] = captured_log_[slot];
    loud_captured_ += cu_[k] >= kThreshold;
  }
  EnvelopePoint next = outbound.point(0);
  double next_log = outbound.log_ratio(0);
  for (std::size_t a = 0; a < kPlayedAges; ++a) {
    const EnvelopePoint p = next;
    const double p_log = next_log;
    next = outbound.point(a + 1);
    next_log = outbound.log_ratio(a + 1);
    even_.rms[a] = p.rms;
    even_.ratio[a] = p.ratio;
    even_.log_ratio[a] = p_log;
    // Half a frame later: the mean of a point and the next older one (geometric for the ratio,
    // whose logarithm is then the mean of the two logarithms).
    const bool both = p.ratio > 0.0f && next.ratio > 0.0f;
    odd_.rms[a] = (p.rms + next.rms) / 2.0f;
    odd_.ratio[a] = both ? std::sqrt(p.ratio * next.ratio) : 0.0f;
    odd_.log_ratio[a] = both ? (p_log + next_log) / 2.0 : 0.0;
  }
}

LagFit SelfEcho::fit(std::uint64_t lag) const {
  const Played& played = lag % 2 == 0 ? even_ : odd_;
  const std::size_t offset = lag / 2;
  const float* pv = played.rms.data() + offset;
  const float* pb = played.ratio.data() + offset;
  const double* pl = played.log_ratio.data() + offset;

  double su = 0, sv = 0, suu = 0, svv = 0, suv = 0, m = 0;
  double loud_u = 0, loud_v = 0, log_sum = 0, log_square = 0, log_count = 0;
  // Masks instead of branches: adding an exact zero leaves every sum as skipping the pair would.
  for (std::size_t k = 0; k < kCaptured; ++k) {
    const double u = cu_[k];
    const double v = pv[k];
    const bool u_loud = cu_[k] >= kThreshold;
    const bool v_loud = pv[k] >= kThreshold;
    const double used = (u_loud || v_loud) ? 1.0 : 0.0;
    su += used * u;
    sv += used * v;
    suu += used * u * u;
    svv += used * v * v;
    suv += used * u * v;
    m += used;
    const double both = (u_loud && v_loud) ? 1.0 : 0.0;
    loud_u += both * u;
    loud_v += both * v;
    const double has_log = (u_loud && v_loud && ca_[k] > 0.0f && pb[k] > 0.0f) ? 1.0 : 0.0;
    const double lr = has_log * (cl_[k] - pl[k]);
    log_sum += lr;
    log_square += lr * lr;
    log_count += has_log;
  }

  LagFit f;
  f.count = loud_captured_;
  if (m < 2 || loud_v <= kFloatEpsilon) return f;
  const double cov = suv - su * sv / m;
  const double su_c = suu - su * su / m;
  const double sv_c = svv - sv * sv / m;
  if (cov <= 0 || su_c <= kCentredEpsilon || sv_c <= kCentredEpsilon) return f;
  f.kind = log_count > 0 ? LagFit::kLogRatio : LagFit::kNoLogRatio;
  if (log_count > 0) {
    f.log_ratio_mean = log_sum / log_count;
    f.log_ratio_spread = std::sqrt(std::max(log_square / log_count - f.log_ratio_mean * f.log_ratio_mean, 0.0));
  }
  f.residual = (su_c - cov * cov / sv_c) / su_c;
  f.gain = loud_u / loud_v;
  return f;
}

bool SelfEcho::check(std::uint64_t lag) const {
  const std::uint64_t frames = lag / 2;
  bool any_loud = false;
  for (std::uint64_t n = 0; n < kCheckPoints; ++n) {
    const float u = cu_[n];
    const float a = ca_[n];
    const std::uint64_t first = 2 * (frames + n >= 1 ? frames + n - 1 : 0);
    const std::uint64_t last = 2 * (frames + n + 1);
    bool matched = false;
    for (std::uint64_t h = first; h <= last; ++h) {
      const Played& played = h % 2 == 0 ? even_ : odd_;
      const std::size_t age = h / 2;
      const float v = played.rms[age];
      const float b = played.ratio[age];
      const float w = match_.gain * v;
      if (u < kThreshold && w < kThreshold) {
        matched = true;
        continue;
      }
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
  captured_[write_index_] = point;
  captured_log_[write_index_] = point.ratio > 0.0f ? std::log(static_cast<double>(point.ratio)) : 0.0;
  write_index_ = (write_index_ + 1) % kCaptured;

  const auto since_loud = outbound.frames_since_loud();
  if (point.rms < kThreshold || !since_loud || *since_loud >= kQuietPlaybackFrames) return false;

  gather(outbound);
  const bool locked_on_entry = locked_;
  if (locked_on_entry && check(locked_lag_)) return true;

  // Every lag shares the captured frames, so too few loud ones rule them all out at once.
  std::uint64_t best = 0;
  LagFit best_fit;
  bool found = false;
  if (loud_captured_ >= kMinLoudFrames) {
    for (std::uint64_t lag = 0; lag <= kMaxLag; ++lag) {
      const LagFit f = fit(lag);
      const bool acceptable = f.kind != LagFit::kNoFit && f.residual <= kMaxResidual &&
                              f.gain <= kMaxGain &&
                              (f.kind == LagFit::kNoLogRatio || f.log_ratio_spread <= kMaxSpread);
      if (acceptable && (!found || f.residual < best_fit.residual)) {
        best = lag;
        best_fit = f;
        found = true;
      }
    }
  }

  if (!found) {
    has_candidate_ = false;
    stable_frames_ = 0;
    // The check at the locked lag already failed on entry.
    return false;
  }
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
  if (distance(locked_lag_, best) < kStableWithin) {
    match_ = {best_fit.kind, static_cast<float>(best_fit.log_ratio_mean),
              static_cast<float>(best_fit.gain)};
  }
  return check(locked_lag_);
}

}  // namespace quorel::core
