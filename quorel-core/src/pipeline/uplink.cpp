#include "quorel/core/pipeline/uplink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorel/core/audio/saturating.hpp"

namespace quorel::core {

namespace {

using namespace base::literals;

std::uint32_t frames_in(base::Duration d) {
  const std::uint64_t n = d.as_nanos() / Uplink::kFrameDuration.as_nanos();
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(n);
}

// Round half away from zero of x x 32768, clamped; not a number gives 0.
std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  const double v = std::round(static_cast<double>(x) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Root mean square over the samples that are numbers.
float rms_of(std::span<const float> frame) {
  double sum = 0.0;
  std::size_t n = 0;
  for (float x : frame) {
    if (std::isnan(x)) continue;
    sum += static_cast<double>(x) * static_cast<double>(x);
    ++n;
  }
  return n == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

float keep_max(float kept, float v) { return v > kept ? v : kept; }  // a NaN never wins

}  // namespace

Uplink::Uplink(const UplinkConfig& config)
    : direction_(config.direction),
      queue_(config.direction == Direction::Outbound ? UplinkConfig::kOutboundQueue
                                                     : UplinkConfig::kInboundQueue),
      credit_per_tick_(kFrame16k * std::max<std::uint64_t>(config.uplink_rate, 1)),
      credit_max_(preroll_.capacity() + kChunkSamples),
      trailing_frames_(frames_in(config.speech_hold)),
      quality_(config.quality) {
  credit_ = credit_max_;
  if (direction_ == Direction::Inbound) self_echo_ = std::make_unique<SelfEcho>();
}

void Uplink::add_sent_chunks(std::uint64_t chunks) {
  if (chunks == 0) return;
  sent_audio_ += kChunkDuration.saturating_mul(chunks);
  marks_.sent_audio_changed = true;
}

// ---- the tick -------------------------------------------------------------------------------

void Uplink::step(UplinkParts& p, base::Instant now) {
  heard_speech_ = speaking_;
  played_loud_ = false;

  bool long_gap = true;
  const std::uint8_t code = p.capture ? p.capture->status().code : kStreamStarting;
  if (p.capture && (code == kStreamStarting || code == kStreamRunning)) {
    const auto since_loud = p.other_envelope.frames_since_loud();
    const bool other_loud = since_loud && *since_loud <= kEchoFrames;
    std::size_t frames = 0;
    for (; frames < kMaxFramesPerTick; ++frames) {
      if (p.capture->available() < kFrameSamples) break;
      const std::size_t n = p.capture->read(frame_);
      std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(n), frame_.end(), 0.0f);
      process_frame(p, now, p.capture->available(), other_loud);
    }
    if (frames > 0) {
      clock_.processed_until = now;
      clock_.starved_since.reset();
      end_of_tick(p, now);
      return;
    }
    if (!clock_.starved_since) clock_.starved_since = clock_.processed_until.value_or(now);
    long_gap = now >= *clock_.starved_since && since(now, *clock_.starved_since) >= kLongGap;
  } else {
    clock_.starved_since.reset();
  }
  gap(p, now, long_gap);
  end_of_tick(p, now);
}

void Uplink::process_frame(UplinkParts& p, base::Instant now, std::size_t remaining,
                           bool other_loud) {
  // When the frame was captured: before what still waits behind it.
  const base::Instant t = now - duration_of_samples(remaining, kRate48k) - kFrameDuration;
  compensator_.process(frame_, t);

  bool mute = false;
  if (self_echo_) {
    const EnvelopePoint m = measure_frame(frame_);
    mute = self_echo_->detect(m.rms, m.ratio, p.other_envelope);
  } else if (echo_mode_ == MicClosing::WhileListenPlays) {
    mute = other_loud;
  } else if (echo_mode_ == MicClosing::WhileOwnOutputPlays) {
    mute = envelope_.loud_within(kEchoFrames);
  }
  if (mute) frame_.fill(0.0f);

  if (clock_.catch_up_point && t + kLateSlack < *clock_.catch_up_point) {
    // Its time was already covered by gap steps: sent, but no credit and no second playback.
    recompute_streaming(p);
    FrameResult r = push_frame(p, false);
    p.trace.record_captured(t, sat_sub(position_ / kFrame16k, 1), r.input_peak);
    speech_edge(p, r.edge, t);
    const SendMode mode = send_mode(p);
    send(p, mode, r);
    untranslated_.on_frame(speaking_, mode);
    sent_levels_accounting(p, mode, r);
    return;
  }
  clock_.catch_up_point.reset();
  recompute_streaming(p);
  p.downlink.set_captured_frame(frame_);
  FrameResult r = push_frame(p, false);
  p.trace.record_captured(t, sat_sub(position_ / kFrame16k, 1), r.input_peak);
  frame_step(p, now, t, r);
}

void Uplink::gap(UplinkParts& p, base::Instant now, bool long_gap) {
  if (!clock_.processed_until) clock_.processed_until = now;
  const std::uint64_t behind =
      since(now, *clock_.processed_until).as_nanos() / kFrameDuration.as_nanos();
  if (behind < (long_gap ? 1u : 2u)) {
    pump(p);
    return;
  }
  const base::Instant caught_up =
      behind > kMaxFramesPerTick ? now
                                 : *clock_.processed_until + kFrameDuration.saturating_mul(behind);
  clock_.processed_until = clock_.catch_up_point = caught_up;
  const std::uint64_t steps = std::min<std::uint64_t>(behind, kMaxFramesPerTick);
  for (std::uint64_t j = 0; j < steps; ++j) {
    const base::Instant at = now - kFrameDuration.saturating_mul(steps - j);
    frame_.fill(0.0f);
    p.downlink.set_captured_frame(frame_);
    if (long_gap) {
      // A silent frame through the whole pipeline, so the hangover and the trailing period run out.
      recompute_streaming(p);
      FrameResult r = push_frame(p, true);
      p.trace.record_captured(at, sat_sub(position_ / kFrame16k, 1), 0.0f);
      frame_step(p, now, at, r);
    } else {
      // No audio: only pacing and playback move on.
      FrameResult r;
      credit_ = std::min(credit_ + credit_per_tick_, credit_max_);
      const SendMode mode = send_mode(p);
      send(p, mode, r);
      const Played played = mix(p);
      sent_levels_accounting(p, mode, r);
      after_frame(p, now, at, r, played);
    }
  }
}

// ---- one frame -------------------------------------------------------------------------------

Uplink::FrameResult Uplink::push_frame(UplinkParts& p, bool skip) {
  FrameResult r;
  bool voice;
  if (skip || (p.sentence && p.sentence->end_asked_at())) {
    frame_.fill(0.0f);
    voice = vad_.skip_frame();
  } else {
    r.input_peak = peak_of(frame_.data(), frame_.size());
    r.input_rms = rms_of(frame_);
    voice = vad_.process(frame_);
  }

  const std::size_t n = resampler_.process(frame_, down_);
  for (std::size_t i = 0; i < n; ++i) pcm_[i] = to_pcm16(down_[i]);
  const std::span<const std::int16_t> samples(pcm_.data(), n);
  const std::uint64_t start = position_;
  position_ = sat_add(position_, n);

  const auto to_chunker = [this](std::span<const std::int16_t> run, std::uint64_t at) {
    chunker_.add(run, at, queue_);
  };
  if (voice && !speaking_) {
    speaking_ = true;
    trailing_left_ = 0;
    r.edge = Edge::Started;
    preroll_.flush(start, to_chunker);
  } else if (!voice && speaking_) {
    speaking_ = false;
    trailing_left_ = trailing_frames_;
    r.edge = Edge::Ended;
  }
  heard_speech_ = heard_speech_ || speaking_;

  if (gate_closed()) {
    if (segment_open_) flush_chunk();
    held_ = false;
    preroll_.push(samples);
    return r;
  }
  if (!segment_open_ && !speaking_) {
    if (continuous_) {
      preroll_.flush(start, to_chunker);
    } else {
      preroll_.clear();
    }
  }
  segment_open_ = true;
  chunker_.add(samples, start, queue_);
  if (speaking_) {
    held_ = false;
    return r;
  }
  // The trailing period, or an open gate without speech: this frame may go back to the pre-roll.
  std::copy(samples.begin(), samples.end(), held_frame_.begin());
  held_count_ = n;
  held_ = true;
  const std::uint32_t before = trailing_left_;
  if (trailing_left_ > 0) --trailing_left_;
  if (before < 2 && gate_closed()) flush_chunk();
  return r;
}

bool Uplink::gate_closed() const {
  return !speaking_ && trailing_left_ == 0 && !streaming_ && (!continuous_ || last_state_discard_);
}

void Uplink::flush_chunk() {
  chunker_.flush(queue_);
  segment_open_ = false;
}

void Uplink::speech_edge(UplinkParts& p, Edge edge, base::Instant t) {
  if (edge == Edge::None) return;
  if (p.sentence) {
    p.sentence->user_activity(
        edge == Edge::Started ? UserActivity::SpeechBegan : UserActivity::SpeechEnded, t);
    if (p.sentence->state() == SentenceState::PlayingBack) return;
  }
  if (edge == Edge::Started) {
    tell_speech_started(p.machine, t - vad_.onset_delay(), p.in_use);
    return;
  }
  tell_speech_ended(p.machine, t);
}

void Uplink::tell_speech_ended(SessionMachine* machine, base::Instant at) {
  if (!machine) return;
  told_speaking_ = false;
  if (latency_.mark) latency_.speech_end = at;
  machine->feed(MachineInput::SpeechEnded{});
}

void Uplink::tell_speech_started(SessionMachine* machine, base::Instant at, bool in_use) {
  if (!machine) return;
  told_speaking_ = true;
  if (in_use) {
    if (latency_.speech_end && at >= *latency_.speech_end &&
        since(at, *latency_.speech_end) >= LatencyMeter::kGiveUp) {
      latency_.speech_end.reset();
      latency_.mark = at;
    } else {
      latency_.speech_end.reset();
      // A translation arrived since the mark: this speech is measured afresh.
      if (!latency_.mark || (latency_.last_arrival && *latency_.mark < *latency_.last_arrival)) {
        latency_.mark = at;
      }
    }
  } else if (!latency_.mark) {
    latency_.mark = at;
  }
  machine->feed(MachineInput::SpeechStarted{});
}

bool Uplink::playing_back(const UplinkParts& p) const {
  return p.sentence && p.sentence->state() == SentenceState::PlayingBack;
}

SendMode Uplink::send_mode(const UplinkParts& p) const {
  if (!p.machine || playing_back(p)) return SendMode::Discard;
  return p.machine->send_target().mode;
}

void Uplink::recompute_streaming(const UplinkParts& p) {
  streaming_ = p.machine && p.machine->send_target().mode == SendMode::Send && !playing_back(p);
}

void Uplink::send(UplinkParts& p, SendMode mode, FrameResult& r) {
  last_state_discard_ = mode == SendMode::Discard;
  switch (mode) {
    case SendMode::Discard:
      queue_.clear();
      if (speaking_) return;
      // What is still in the chunker goes back to the pre-roll, so a following start loses none.
      if (held_ && held_count_ >= chunker_.fill()) {
        preroll_.push(std::span<const std::int16_t>(held_frame_.data(), held_count_));
      } else {
        preroll_.push(chunker_.pending());
      }
      trailing_left_ = 0;
      segment_open_ = false;
      chunker_.clear();
      held_ = false;
      return;
    case SendMode::Hold:
      held_ = false;
      return;
    case SendMode::Send:
      break;
  }
  held_ = false;
  AudioSender* sender = p.machine ? p.machine->sender() : nullptr;
  if (!sender) return;
  while (credit_ >= kChunkSamples && !queue_.empty()) {
    const QueuedChunk& chunk = queue_.front();
    if (const SendResult sent = sender->send_audio(chunk.samples); !sent) {
      r.refusal = sent.error();  // the chunk stays at the head for the next frame
      return;
    }
    sent_points_.record(std::span<const std::int16_t>(chunk.samples.data(), chunk.valid),
                        chunk.start);
    queue_.pop();
    credit_ -= kChunkSamples;
    ++r.chunks_sent;
  }
}

void Uplink::frame_step(UplinkParts& p, base::Instant now, base::Instant t, FrameResult& r) {
  speech_edge(p, r.edge, t);
  credit_ = std::min(credit_ + credit_per_tick_, credit_max_);
  const SendMode mode = send_mode(p);
  send(p, mode, r);
  const Played played = mix(p);
  untranslated_.on_frame(speaking_, mode);
  sent_levels_accounting(p, mode, r);
  after_frame(p, now, t, r, played);
}

// The downlink's mix of this frame into `out_`; the sentence player plays in the after-frame step.
Uplink::Played Uplink::mix(UplinkParts& p) {
  Played played;
  if (p.sentence) return played;
  const FrameLevels levels = p.downlink.step(out_);
  played.peak = levels.peak;
  played.trace_level = levels.translation_level;
  played.translated = levels.delivered > 0;
  return played;
}

void Uplink::pump(UplinkParts& p) {
  if (!p.machine) return;
  p.machine->pump();
  add_sent_chunks(p.machine->take_silence_chunks_sent());
  p.host.apply_outputs(*p.machine);
}

void Uplink::sent_levels_accounting(UplinkParts& p, SendMode mode, const FrameResult& r) {
  if (mode == SendMode::Send && p.machine && p.machine->first_audio_window_open() &&
      queue_.empty()) {
    p.machine->feed(MachineInput::SendQueueDrained{});
  }
  for (const SentPoint& point : sent_points_.points()) p.trace.record_sent(point.frame, point.peak);
  sent_points_.clear();
  pump(p);
  add_sent_chunks(r.chunks_sent);
  if (r.refusal) {
    p.status.send_errors = sat_add(p.status.send_errors, 1);
    marks_.counters_changed = true;
  }
  if (queue_.overflow() != p.status.dropped_outgoing) {
    p.status.dropped_outgoing = queue_.overflow();
    marks_.counters_changed = true;
  }
}

void Uplink::after_frame(UplinkParts& p, base::Instant now, base::Instant t, const FrameResult& r,
                         Played played) {
  const bool was_playing = playing_back(p);
  if (p.sentence) {
    p.sentence->step(now, out_);
    played.peak = played.trace_level = peak_of(out_.data(), out_.size());
    played.translated = was_playing;
  }
  p.trace.record_played(t, played.trace_level);
  const JitterBuffer& jitter = p.downlink.jitter();
  p.trace.record_stalls(jitter.rebuffer_count(), jitter.rebuffer_total_ms());

  const bool translated = p.downlink.route() == OutputRoute::Translation && played.translated;
  if (const auto latency = latency_.step(now, translated)) new_latency(p, now, *latency);

  peaks_.input_peak = keep_max(peaks_.input_peak, r.input_peak);
  peaks_.output_peak = keep_max(peaks_.output_peak, played.peak);

  if (p.render && p.drift) {
    envelope_.record(out_);
    const std::size_t n = p.drift->read_frame(out_, p.render->queued().queued, drift_out_);
    p.render->write(std::span<const float>(drift_out_.data(), n));
  } else {
    envelope_.record_silent();
  }
  played_loud_ = played_loud_ || envelope_.frames_since_loud() == std::uint64_t{0};

  if (!p.sentence) return;
  const bool playing = playing_back(p);
  if (!was_playing && playing) {
    // The sentence plays back: the user's speech is no longer sent, so it counts as ended.
    if (!told_speaking_ || !p.machine) return;
    tell_speech_ended(p.machine, now);
    pump(p);
  } else if (was_playing && !playing && p.sentence->outcome() == TrialOutcome::None) {
    if (speaking_) p.sentence->user_activity(UserActivity::SpeechBegan, now);
    if (!p.machine || speaking_ == told_speaking_) return;
    if (speaking_) {
      tell_speech_started(p.machine, now, p.in_use);
    } else {
      tell_speech_ended(p.machine, now);
    }
    pump(p);
  }
}

void Uplink::new_latency(UplinkParts& p, base::Instant now, base::Duration latency) {
  p.status.last_latency = latency;
  p.status.median_latency = latency_.median();
  marks_.status_changed = true;
  quality_.on_latency(latency, now);
  p.events.push_back(EngineEvent::LatencyMeasured{latency, direction_});
}

// ---- end of tick -----------------------------------------------------------------------------

void Uplink::end_of_tick(UplinkParts& p, base::Instant now) {
  const base::Duration backlog = duration_of_samples(p.downlink.jitter().buffered(), kRate48k);
  backlog_peak_ = std::max(backlog_peak_, backlog);
  const base::Duration shown = kFrameDuration.saturating_mul(backlog.as_nanos() /
                                                             kFrameDuration.as_nanos());
  if (shown != p.status.playback_backlog) {
    p.status.playback_backlog = shown;
    marks_.status_changed = true;
  }
  const PlaybackCounters counters{
      p.downlink.jitter().rebuffer_count(), p.downlink.jitter().rebuffer_total_ms(),
      p.machine ? p.machine->end_stream_requests() : counters_.end_stream_requests,
      p.machine ? p.machine->end_stream_cut_ins() : counters_.end_stream_cut_ins};
  if (counters != counters_) {
    counters_ = counters;
    marks_.status_changed = true;
  }

  QualityInputs in;
  in.backlog = backlog;
  const bool sending = send_mode(p) == SendMode::Send && !p.machine->first_audio_window_open();
  in.queued = sending ? queue_.size() : 0;
  in.overflow = queue_.overflow();
  if (p.in_use && p.render) in.render_lost = p.render->status().lost;
  if (const auto changed = quality_.evaluate(in, now)) {
    p.status.connection = *changed;
    marks_.status_changed = true;
    p.events.push_back(EngineEvent::ConnectionChanged{direction_, *changed});
  }
  if (const auto flag = untranslated_.evaluate()) {
    p.status.untranslated = *flag;
    marks_.status_changed = true;
    p.events.push_back(EngineEvent::UntranslatedChanged{direction_, *flag});
  }
}

}  // namespace quorel::core
