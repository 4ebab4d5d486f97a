/*
 * Runs one direction's audio frame by frame: captured sound is compensated, echo-muted, checked
 * for speech, resampled, cut into chunks and sent at a limited pace, while the matching output
 * frame is mixed and played. step() is the tick; it processes waiting frames or lets gap() stand
 * in when capture delivers none. The order within a frame matters: streaming_ is refreshed before
 * push_frame() reads the gate, the send mode is asked after the speech edge, and held frames are
 * settled in send(). Status and quality changes are gathered once at the end of the tick.
 */
#include "quorel/core/pipeline/uplink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorel/core/audio/saturating.hpp"
#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

namespace {

// Rounds down to whole frames and caps the count instead of letting it wrap.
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
  // Starts with room for a full pre-roll and one more chunk, so the first words can go out in one
  // burst before the pace per frame sets in.
  credit_ = credit_max_;
  if (direction_ == Direction::Inbound) self_echo_ = std::make_unique<SelfEcho>();
}

void Uplink::add_sent_chunks(DirectionBlock& b, std::uint64_t chunks) {
  if (chunks == 0) return;
  b.usage.sent_audio += kChunkDuration.saturating_mul(chunks);
  b.usage_changed = true;
}

// ---- the tick -------------------------------------------------------------------------------

void Uplink::step(DirectionBlock& b, const EchoEnvelope& other, std::deque<EngineEvent>& events,
                  UplinkHost& host, base::Instant now) {
  Tick k{b, other, events, host, now};
  // Starts from the state before the tick, so speech that ends in its first frame still counts as
  // heard.
  heard_speech_ = speaking_;
  played_loud_ = false;

  bool long_gap = true;
  CaptureStream* capture = b.streams.capture.get();
  const std::uint8_t code = capture ? capture->status().code : kStreamStarting;
  // A capture stream in another state skips the waiting below and counts as a long gap at once.
  if (capture && (code == kStreamStarting || code == kStreamRunning)) {
    const auto since_loud = other.frames_since_loud();
    const bool other_loud = since_loud && *since_loud <= kEchoFrames;
    std::size_t frames = 0;
    // Bounds the work of one tick; frames left over stay in the stream for the next.
    for (; frames < kMaxFramesPerTick; ++frames) {
      if (capture->available() < kFrameSamples) break;
      const std::size_t n = capture->read(frame_);
      std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(n), frame_.end(), 0.0f);
      process_frame(k, capture->available(), other_loud);
    }
    if (frames > 0) {
      clock_.processed_until = now;
      clock_.starved_since.reset();
      end_of_tick(k);
      return;
    }
    // Hunger is counted from the last audio processed, not from the tick that noticed it.
    if (!clock_.starved_since) clock_.starved_since = clock_.processed_until.value_or(now);
    // Until kLongGap has passed the sound is taken to be late, and gap() moves only pacing and
    // playback.
    long_gap = now >= *clock_.starved_since && since(now, *clock_.starved_since) >= kLongGap;
  } else {
    clock_.starved_since.reset();
  }
  gap(k, long_gap);
  end_of_tick(k);
}

void Uplink::process_frame(Tick& k, std::size_t remaining, bool other_loud) {
  DirectionBlock& b = k.b;
  // When the frame was captured: before what still waits behind it.
  const base::Instant t = k.now - duration_of_samples(remaining, kRate48k) - kFrameDuration;
  // Compensation comes before the echo checks, which would otherwise measure the application's
  // lowered level. With two frames still waiting, t is three frames before now, the start of this
  // frame.
  compensator_.process(frame_, t);

  bool mute = false;
  const MicClosing closing = k.host.mic_closing(b.direction);
  // The self-echo detector exists only for the inbound direction; the microphone closing modes
  // apply where there is none.
  if (self_echo_) {
    const EnvelopePoint m = measure_frame(frame_);
    mute = self_echo_->detect(m.rms, m.ratio, k.other);
  } else if (closing == MicClosing::WhileListenPlays) {
    mute = other_loud;
  } else if (closing == MicClosing::WhileOwnOutputPlays) {
    // Looks at what play() recorded for this direction itself, while other_loud comes from the
    // opposite one.
    mute = envelope_.loud_within(kEchoFrames);
  }
  // A muted frame still goes through the pipeline as silence, so speech detection and the sample
  // position keep moving.
  if (mute) frame_.fill(0.0f);

  if (clock_.catch_up_point && t + kLateSlack < *clock_.catch_up_point) {
    // Its time was already covered by gap steps: sent, but no credit and no second playback.
    recompute_streaming(b);
    FrameResult r = push_frame(k, false);
    // position_ already lies behind this frame, hence the minus one. With 160 samples per frame, a
    // position of 480 gives frame 2, the number SentLevels computes for samples 320 to 479.
    b.envelope.record_captured(t, sat_sub(position_ / kFrame16k, 1), r.input_peak);
    speech_edge(k, r.edge, t);
    const SendMode mode = send_mode(b);
    send(k, mode, r);
    untranslated_.on_frame(speaking_, mode);
    sent_levels_accounting(k, mode, r);
    return;
  }
  // The first frame past the covered time ends the catch-up, and full steps resume.
  clock_.catch_up_point.reset();
  recompute_streaming(b);
  b.downlink.set_captured_frame(frame_);
  FrameResult r = push_frame(k, false);
  b.envelope.record_captured(t, sat_sub(position_ / kFrame16k, 1), r.input_peak);
  frame_step(k, t, r);
}

// Replaces missing capture frames with timed steps, so playback, pacing and hangovers go on. The
// time covered is remembered, and process_frame() gives frames that arrive late for it a reduced
// step.
void Uplink::gap(Tick& k, bool long_gap) {
  DirectionBlock& b = k.b;
  if (!clock_.processed_until) clock_.processed_until = k.now;
  const std::uint64_t behind =
      since(k.now, *clock_.processed_until).as_nanos() / kFrameDuration.as_nanos();
  // A short gap tolerates one missing frame before it acts. The machine is pumped even when no
  // step is due.
  if (behind < (long_gap ? 1u : 2u)) {
    pump(k);
    return;
  }
  // Moves on by whole frames only: 3.6 frames behind covers 3 and leaves 0.6 for the next tick. A
  // backlog beyond the limit is given up by jumping to now.
  const base::Instant caught_up =
      behind > kMaxFramesPerTick ? k.now
                                 : *clock_.processed_until + kFrameDuration.saturating_mul(behind);
  clock_.processed_until = clock_.catch_up_point = caught_up;
  const std::uint64_t steps = std::min<std::uint64_t>(behind, kMaxFramesPerTick);
  for (std::uint64_t j = 0; j < steps; ++j) {
    // Steps are spread backwards from now, the last one starting one frame ago.
    const base::Instant at = k.now - kFrameDuration.saturating_mul(steps - j);
    frame_.fill(0.0f);
    b.downlink.set_captured_frame(frame_);
    if (long_gap) {
      // A silent frame through the whole pipeline, so the hangover and the trailing period run out.
      recompute_streaming(b);
      FrameResult r = push_frame(k, true);
      b.envelope.record_captured(at, sat_sub(position_ / kFrame16k, 1), 0.0f);
      frame_step(k, at, r);
    } else {
      // No audio: only pacing and playback move on.
      FrameResult r;
      // The frame result stays empty here, so there is no speech edge, but queued chunks can still
      // go out.
      credit_ = std::min(credit_ + credit_per_tick_, credit_max_);
      const SendMode mode = send_mode(b);
      send(k, mode, r);
      const Played played = mix(k);
      sent_levels_accounting(k, mode, r);
      after_frame(k, at, r, played);
    }
  }
}

// ---- one frame -------------------------------------------------------------------------------

Uplink::FrameResult Uplink::push_frame(Tick& k, bool skip) {
  DirectionBlock& b = k.b;
  FrameResult r;
  bool voice;
  // Once the sentence has been asked to end, the microphone counts as silent and its input levels
  // stay 0.
  if (skip || (b.sentence && b.sentence->end_asked_at())) {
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
  // Taken before position_ advances: it numbers this frame's first sample and is where the
  // pre-roll ends.
  const std::uint64_t start = position_;
  position_ = sat_add(position_, n);

  const auto to_chunker = [this](std::span<const std::int16_t> run, std::uint64_t at) {
    chunker_.add(run, at, queue_);
  };
  if (voice && !speaking_) {
    speaking_ = true;
    trailing_left_ = 0;
    r.edge = Edge::Started;
    // The pre-roll goes into the chunker before the current frame does, which keeps the samples in
    // order and saves the onset of the word.
    preroll_.flush(start, to_chunker);
  } else if (!voice && speaking_) {
    speaking_ = false;
    // The trailing period starts with this very frame. A hold of 3 frames covers this one and the
    // next two.
    trailing_left_ = trailing_frames_;
    r.edge = Edge::Ended;
  }
  heard_speech_ = heard_speech_ || speaking_;

  if (gate_closed(b)) {
    // The gate has closed, so the unfinished chunk is completed and the samples go to the
    // pre-roll, ready for the next start.
    if (segment_open_) flush_chunk();
    held_ = false;
    preroll_.push(samples);
    return r;
  }
  // The gate opened without speech. Continuous sending includes what was heard before; otherwise
  // it would be old sound, so it is dropped.
  if (!segment_open_ && !speaking_) {
    if (b.continuous) {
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
  // Remembered until send() decides later in the same frame: a discard returns the samples to the
  // pre-roll, other modes forget them.
  held_count_ = n;
  held_ = true;
  const std::uint32_t before = trailing_left_;
  if (trailing_left_ > 0) --trailing_left_;
  // A count of 1 or 0 before the decrement means the trailing period is over. If nothing else
  // keeps the gate open, the last part must not wait in the chunker.
  if (before < 2 && gate_closed(b)) flush_chunk();
  return r;
}

// Streaming alone holds the gate open. Continuous mode does so too, except after a frame whose
// send mode was Discard.
bool Uplink::gate_closed(const DirectionBlock& b) const {
  return !speaking_ && trailing_left_ == 0 && !streaming_ &&
         (!b.continuous || last_state_discard_);
}

void Uplink::flush_chunk() {
  chunker_.flush(queue_);
  segment_open_ = false;
}

void Uplink::speech_edge(Tick& k, Edge edge, base::Instant t) {
  if (edge == Edge::None) return;
  DirectionBlock& b = k.b;
  if (b.sentence) {
    b.sentence->user_activity(
        edge == Edge::Started ? UserActivity::SpeechBegan : UserActivity::SpeechEnded, t);
    // During playback the machine and host are not told; after_frame() makes up for a missed
    // change when playback ends.
    if (b.sentence->state() == SentenceState::PlayingBack) return;
  }
  if (edge == Edge::Started) {
    // Detection lags behind the voice, so the reported start is moved back by the onset delay.
    k.host.tell_speech_started(direction_, t - vad_.onset_delay());
  } else {
    tell_speech_ended(b, t);
  }
}

void Uplink::tell_speech_ended(DirectionBlock& b, base::Instant at) {
  if (!b.machine) return;
  b.told_speaking = false;
  // Without a mark there is no measurement whose waiting time could run out.
  if (latency_.mark) latency_.speech_end = at;
  b.machine->feed(MachineInput::SpeechEnded{});
}

// Decides whether a speech start begins a new latency measurement or continues the current one.
// While not in use, the first start keeps the mark.
void Uplink::latency_speech_started(base::Instant at, bool in_use) {
  if (!in_use) {
    if (!latency_.mark) latency_.mark = at;
    return;
  }
  // No answer came for kGiveUp after the last speech, so the old mark would give a meaningless
  // latency.
  if (latency_.speech_end && at >= *latency_.speech_end &&
      since(at, *latency_.speech_end) >= LatencyMeter::kGiveUp) {
    latency_.speech_end.reset();
    latency_.mark = at;
    return;
  }
  // Speech goes on, so the meter's give-up time must not run from the earlier end.
  latency_.speech_end.reset();
  // A translation arrived since the mark: this speech is measured afresh.
  if (!latency_.mark || (latency_.last_arrival && *latency_.mark < *latency_.last_arrival)) {
    latency_.mark = at;
  }
}

bool Uplink::playing_back(const DirectionBlock& b) const {
  return b.sentence && b.sentence->state() == SentenceState::PlayingBack;
}

SendMode Uplink::send_mode(const DirectionBlock& b) const {
  // While the sentence plays back nothing may go out, whatever the machine's target is.
  if (!b.machine || playing_back(b)) return SendMode::Discard;
  return b.machine->send_target().mode;
}

void Uplink::recompute_streaming(const DirectionBlock& b) {
  // gate_closed() reads this value, so it has to be refreshed before each push_frame().
  streaming_ = b.machine && b.machine->send_target().mode == SendMode::Send && !playing_back(b);
}

void Uplink::send(Tick& k, SendMode mode, FrameResult& r) {
  // Read by the gate check of the next frame.
  last_state_discard_ = mode == SendMode::Discard;
  switch (mode) {
    case SendMode::Discard:
      queue_.clear();
      // Speech in progress stays in the chunker; only complete chunks were cleared from the queue.
      if (speaking_) return;
      // What is still in the chunker goes back to the pre-roll, so a following start loses none.
      if (held_ && held_count_ >= chunker_.fill()) {
        // The chunker holds at most this one frame. Part of it may have been in a chunk just
        // cleared, so the whole frame goes back: with 160 held and 40 left in the chunker, all 160
        // return.
        preroll_.push(std::span<const std::int16_t>(held_frame_.data(), held_count_));
      } else {
        // The chunker reaches further back than this frame, so all its pending samples return.
        preroll_.push(chunker_.pending());
      }
      trailing_left_ = 0;
      segment_open_ = false;
      chunker_.clear();
      held_ = false;
      return;
    case SendMode::Hold:
      // The queue is kept for later, and if it fills up its oldest chunks are lost.
      held_ = false;
      return;
    case SendMode::Send:
      break;
  }
  held_ = false;
  AudioSender* sender = k.b.machine ? k.b.machine->sender() : nullptr;
  if (!sender) return;
  // Credit is spent by the whole chunk and refilled per frame, which spreads a backlog out instead
  // of sending it at once.
  while (credit_ >= kChunkSamples && !queue_.empty()) {
    const QueuedChunk& chunk = queue_.front();
    if (const SendResult sent = sender->send_audio(chunk.samples); !sent) {
      r.refusal = sent.error();  // the chunk stays at the head for the next frame
      return;
    }
    sent_points_.record(std::span<const std::int16_t>(chunk.samples.data(), chunk.valid),
                        chunk.start);
    // The chunk refers to the slot in the queue, so it is popped only after its levels are
    // recorded.
    queue_.pop();
    credit_ -= kChunkSamples;
    ++r.chunks_sent;
  }
}

void Uplink::frame_step(Tick& k, base::Instant t, FrameResult& r) {
  // The edge comes first because it can change the machine's state, and the send mode is asked
  // right after.
  speech_edge(k, r.edge, t);
  credit_ = std::min(credit_ + credit_per_tick_, credit_max_);
  const SendMode mode = send_mode(k.b);
  send(k, mode, r);
  const Played played = mix(k);
  untranslated_.on_frame(speaking_, mode);
  sent_levels_accounting(k, mode, r);
  after_frame(k, t, r, played);
}

// The downlink's mix of this frame into `out_`; the sentence player plays in the after-frame step.
Uplink::Played Uplink::mix(Tick& k) {
  Played played;
  // With a sentence, out_ is filled in after_frame() and the empty result is replaced there.
  if (k.b.sentence) return played;
  const FrameLevels levels = k.b.downlink.step(out_);
  played.peak = levels.peak;
  played.trace_level = levels.translation_level;
  played.translated = levels.delivered > 0;
  return played;
}

void Uplink::pump(Tick& k) {
  if (k.b.machine) k.host.pump_machine(direction_);
}

void Uplink::sent_levels_accounting(Tick& k, SendMode mode, const FrameResult& r) {
  DirectionBlock& b = k.b;
  // The machine learns that the queue is empty only while its first audio window is open.
  if (mode == SendMode::Send && b.machine && b.machine->first_audio_window_open() &&
      queue_.empty()) {
    b.machine->feed(MachineInput::SendQueueDrained{});
  }
  // Passes levels to the bins of the frames they were captured in, then clears the points to free
  // their limited room.
  for (const SentPoint& point : sent_points_.points()) b.envelope.record_sent(point.frame, point.peak);
  sent_points_.clear();
  pump(k);
  add_sent_chunks(b, r.chunks_sent);
  if (r.refusal) {
    b.status.send_errors = sat_add(b.status.send_errors, 1);
    b.slow_changed = true;
  }
  // The queue keeps a running total, so the status is a copy and not a sum.
  if (queue_.overflow() != b.status.dropped_outgoing) {
    b.status.dropped_outgoing = queue_.overflow();
    b.slow_changed = true;
  }
}

void Uplink::after_frame(Tick& k, base::Instant t, const FrameResult& r, Played played) {
  DirectionBlock& b = k.b;
  // Read before the sentence steps, since step() may start or end the playback; the comparison
  // below finds the change.
  const bool was_playing = playing_back(b);
  if (b.sentence) {
    b.sentence->step(k.now, out_);
    played.peak = played.trace_level = peak_of(out_.data(), out_.size());
    played.translated = was_playing;
  }
  b.envelope.record_played(t, played.trace_level);
  const JitterBuffer& jitter = b.downlink.jitter();
  // Must follow record_played(), whose time the stall is measured back from.
  b.envelope.record_stalls(jitter.rebuffer_count(), jitter.rebuffer_total_ms());

  // Translated sound that the route does not let through does not end a latency measurement.
  const bool translated = b.downlink.route() == OutputRoute::Translation && played.translated;
  if (const auto latency = latency_.step(k.now, translated)) new_latency(k, *latency);

  peaks_.input_peak = keep_max(peaks_.input_peak, r.input_peak);
  peaks_.output_peak = keep_max(peaks_.output_peak, played.peak);

  play(out_, b.streams);
  // Zero frames since loud means that the frame just played was loud; one such frame marks the
  // whole tick.
  played_loud_ = played_loud_ || envelope_.frames_since_loud() == std::uint64_t{0};

  if (!b.sentence) return;
  const bool playing = playing_back(b);
  if (!was_playing && playing) {
    // The sentence plays back: the user's speech is no longer sent, so it counts as ended.
    if (!b.told_speaking || !b.machine) return;
    tell_speech_ended(b, k.now);
    pump(k);
  } else if (was_playing && !playing && b.sentence->outcome() == TrialOutcome::None) {
    // Speech that continued through the playback is announced to the sentence again as a fresh
    // start.
    if (speaking_) b.sentence->user_activity(UserActivity::SpeechBegan, k.now);
    // Edges during playback were not passed on, so only a difference from the last reported state
    // is told now.
    if (!b.machine || speaking_ == b.told_speaking) return;
    if (speaking_) {
      k.host.tell_speech_started(direction_, k.now);
    } else {
      tell_speech_ended(b, k.now);
    }
    pump(k);
  }
}

void Uplink::play(std::span<const float, kFrameSamples> frame, DirectionStreams& streams) {
  if (!streams.render) {
    // Also without an output the envelope must advance, or an old loud frame would keep muting the
    // microphone.
    envelope_.record_silent();  // nothing is played
    return;
  }
  envelope_.record(frame);
  // The drift stage may return more or fewer samples than a frame, so only n are written.
  const std::size_t n = streams.drift.read_frame(frame, streams.render->queued().queued, drift_out_);
  streams.render->write(std::span<const float>(drift_out_.data(), n));
}

void Uplink::new_latency(Tick& k, base::Duration latency) {
  DirectionBlock& b = k.b;
  b.status.last_latency = latency;
  b.status.median_latency = latency_.median();
  b.changed = true;
  quality_.on_latency(latency, k.now);
  k.events.push_back(EngineEvent::LatencyMeasured{latency, direction_});
}

// ---- end of tick -----------------------------------------------------------------------------

void Uplink::end_of_tick(Tick& k) {
  DirectionBlock& b = k.b;
  const base::Duration backlog = duration_of_samples(b.downlink.jitter().buffered(), kRate48k);
  // The maximum uses the exact backlog; the status shows whole frames, so small movements do not
  // count as changes. With 10 ms frames, 37 ms shows as 30.
  b.longest_backlog = std::max(b.longest_backlog, backlog);
  const base::Duration shown =
      kFrameDuration.saturating_mul(backlog.as_nanos() / kFrameDuration.as_nanos());
  if (shown != b.status.playback_backlog) {
    b.status.playback_backlog = shown;
    b.changed = true;
  }
  // Without a machine the last end-of-stream counts are carried on, so they do not fall to zero
  // between sessions.
  const PlaybackCounters counters{
      b.downlink.jitter().rebuffer_count(), b.downlink.jitter().rebuffer_total_ms(),
      b.machine ? b.machine->end_stream_requests() : b.counters.end_stream_requests,
      b.machine ? b.machine->end_stream_cut_ins() : b.counters.end_stream_cut_ins};
  if (counters != b.counters) {
    b.counters = counters;
    b.changed = true;
  }

  // What the render stream had to play as silence adds to the output's stall time.
  RenderStream* render = b.streams.render.get();
  const std::optional<std::uint64_t> lost =
      render ? std::optional<std::uint64_t>(render->status().lost) : std::nullopt;
  // Needs a count from the previous tick, so a stream that has just appeared only sets the
  // baseline, and a lower count adds nothing.
  if (lost && render_lost_seen_ && *lost > *render_lost_seen_) {
    b.stalled += duration_of_samples(*lost - *render_lost_seen_, kRate48k);
  }
  render_lost_seen_ = lost;

  QualityInputs in;
  in.backlog = backlog;
  // send_mode() gives Send only when there is a machine, which makes the access after it valid. In
  // the first audio window a filled queue is not reported as congestion.
  const bool sending = send_mode(b) == SendMode::Send && !b.machine->first_audio_window_open();
  in.queued = sending ? queue_.size() : 0;
  in.overflow = queue_.overflow();
  if (b.wanted && lost) in.render_lost = lost;
  // Status and event are written together and only when a value comes back.
  if (const auto changed = quality_.evaluate(in, k.now)) {
    b.status.connection = *changed;
    b.changed = true;
    k.events.push_back(EngineEvent::ConnectionChanged{direction_, *changed});
  }
  if (const auto flag = untranslated_.evaluate()) {
    b.status.untranslated = *flag;
    b.changed = true;
    k.events.push_back(EngineEvent::UntranslatedChanged{direction_, *flag});
  }
}

}  // namespace quorel::core
