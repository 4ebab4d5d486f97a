/*
 * Turns received translation blocks into output frames and mixes them with the captured sound by
 * route. push() drops idle silence, upsamples the rest and fills the jitter buffer; step() reads
 * one frame from it, fades between the routes and applies the volume. The captured frame has to be
 * set before the step that should play it. The route and volume setters only start ramps, which
 * step() then advances sample by sample.
 */
#include "quorel/core/pipeline/downlink.hpp"

#include <algorithm>
#include <cmath>

#include "quorel/core/audio/saturating.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;

struct RouteGains {
  float translated;
  float captured;
};

// Gains are exactly 0 or 1, which lets step() copy a source unscaled once no fade is running.
RouteGains gains_of(OutputRoute route) {
  switch (route) {
    case OutputRoute::Translation: return {1.0f, 0.0f};
    case OutputRoute::Silence: return {0.0f, 0.0f};
    case OutputRoute::Original: break;
  }
  return {0.0f, 1.0f};
}

}  // namespace

std::string_view output_route_name(OutputRoute route) {
  switch (route) {
    case OutputRoute::Translation: return "translation";
    case OutputRoute::Silence: return "silence";
    case OutputRoute::Original: break;
  }
  return "original";
}

DownlinkConfig DownlinkConfig::standard(std::uint16_t speech_threshold) {
  DownlinkConfig c;
  c.max_silence = samples_at_24k(1_s);
  c.jitter = JitterConfig::standard();
  // At least one sample, so that the fade length is never zero; the constructor enforces the same
  // for configurations built elsewhere.
  c.route_fade = std::max<std::uint64_t>(samples_at_48k(20_ms), 1);
  c.speech_threshold = speech_threshold;
  return c;
}

Downlink::Downlink(const DownlinkConfig& config, bool inbound, std::uint8_t translation_volume_percent)
    : config_(config), inbound_(inbound), mute_captured_(inbound), jitter_(config.jitter) {
  config_.route_fade = std::max<std::uint64_t>(config_.route_fade, 1);
  const RouteGains g = gains_of(route_);
  translated_ = {0, config_.route_fade, g.translated, g.translated, 0.0f};
  captured_ = {0, config_.route_fade, g.captured, g.captured, 0.0f};
  master_ = {0, config_.route_fade, 1.0f, 1.0f, 0.0f};
  // The volume is a ramp from 1, with 80 percent giving 0.8. An outbound downlink stays at 1 until
  // a volume is set.
  if (inbound_) master_.ramp_to(static_cast<float>(translation_volume_percent) / 100.0f);
}

// Returns whether the block held speech. Silence is played only after speech and up to
// max_silence. With the standard second, which is 24000 samples, and silent blocks of 2400, ten
// are played and the eleventh is dropped.
bool Downlink::push(std::span<const std::int16_t> block) {
  const bool speech = holds_speech(block, config_.speech_threshold);
  if (speech) {
    speech_seen_ = true;
    silence_run_ = 0;
  } else if (!speech_seen_ || silence_run_ >= config_.max_silence) {
    // Repeated for each dropped block, so the jitter buffer is also told when no speech came
    // first.
    end_utterance();
    dropped_blocks_ = sat_add(dropped_blocks_, 1);
    return false;
  } else {
    silence_run_ = sat_add(silence_run_, block.size());
    if (silence_run_ >= config_.max_silence) end_utterance();  // this block is still played
  }

  // Working in pieces bounds the stack buffers whatever the block size. The output has twice the
  // room because the rate doubles from 24 to 48 kHz.
  std::array<float, kPieceSamples> piece;
  std::array<float, 2 * kPieceSamples> upsampled;
  for (std::size_t at = 0; at < block.size(); at += kPieceSamples) {
    const std::size_t n = std::min(kPieceSamples, block.size() - at);
    for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<float>(block[at + i]) / 32768.0f;
    const std::size_t made = resampler_.process(std::span(piece).first(n), upsampled);
    jitter_.write(std::span(upsampled).first(made), speech);
  }
  return speech;
}

// Leaves silence_run_ alone, since push() calls this while it is still counting.
void Downlink::end_utterance() {
  speech_seen_ = false;
  jitter_.end_utterance();
}

void Downlink::reset_utterance() {
  end_utterance();
  silence_run_ = 0;
}

void Downlink::set_route(OutputRoute route) {
  route_ = route;
  const RouteGains g = gains_of(route);
  // Compared with the target rather than the current gain, so setting the same route again does
  // not restart a fade in progress.
  if (translated_.target != g.translated) translated_.ramp_to(g.translated);
  if (captured_.target != g.captured) captured_.ramp_to(g.captured);
}

void Downlink::set_translation_volume(std::uint8_t percent) {
  const float target = static_cast<float>(percent) / 100.0f;
  if (master_.target != target) master_.ramp_to(target);
}

void Downlink::set_captured_frame(std::span<const float> frame) {
  const std::size_t n = std::min(frame.size(), captured_frame_.size());
  std::copy_n(frame.begin(), n, captured_frame_.begin());
  // A short frame is padded with silence, or the tail of the previous frame would be heard again.
  std::fill(captured_frame_.begin() + static_cast<std::ptrdiff_t>(n), captured_frame_.end(), 0.0f);
}

FrameLevels Downlink::step(std::span<float, kFrameSamples> out) {
  FrameLevels levels;
  // Read whatever the route is, so the translation keeps moving in time while it is not audible.
  levels.delivered = jitter_.read(translated_frame_);
  if (mute_captured_) captured_frame_.fill(0.0f);

  // Kept from before the fade: one that ends within this frame leaves a gain of 0 although the
  // sound was partly audible.
  const float translated_start = translated_.gain;
  const float captured_start = captured_.gain;
  if (translated_.running() || captured_.running()) {
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      // Either fade may end before the other, or in mid-frame; a finished one holds its gain.
      if (translated_.running()) translated_.advance();
      if (captured_.running()) captured_.advance();
      out[i] = translated_frame_[i] * translated_.gain + captured_frame_[i] * captured_.gain;
    }
  } else {
    switch (route_) {
      case OutputRoute::Translation:
        std::copy(translated_frame_.begin(), translated_frame_.end(), out.begin());
        break;
      case OutputRoute::Silence:
        std::fill(out.begin(), out.end(), 0.0f);
        break;
      case OutputRoute::Original:
        std::copy(captured_frame_.begin(), captured_frame_.end(), out.begin());
        break;
    }
  }

  if (master_.running()) {
    for (float& x : out) x *= master_.running() ? master_.advance() : master_.gain;
  } else if (master_.gain != 1.0f) {
    for (float& x : out) x *= master_.gain;
  }

  double energy = 0.0;
  std::size_t numbers = 0;
  for (const float x : out) {
    // A single not-a-number sample would spoil the sum; a frame made only of them reports 0.
    if (std::isnan(x)) continue;
    levels.peak = std::max(levels.peak, std::fabs(x));
    energy += static_cast<double>(x) * x;
    ++numbers;
  }
  levels.rms = numbers == 0 ? 0.0f : static_cast<float>(std::sqrt(energy / static_cast<double>(numbers)));
  levels.translation_level = levels.peak;
  if (!inbound_ && (captured_start > 0.0f || captured_.gain > 0.0f)) {
    // The captured sound is in the mix: report only the translation's part of it.
    levels.translation_level = std::max(translated_start, translated_.gain) *
                               peak_of(translated_frame_.data(), translated_frame_.size()) *
                               master_.target;
  }
  return levels;
}

void Downlink::stop() {
  jitter_.stop();
  speech_seen_ = false;
  silence_run_ = 0;
  // Without this the next stream's first samples would be computed from the end of this one.
  resampler_.reset();
}

}  // namespace quorel::core
