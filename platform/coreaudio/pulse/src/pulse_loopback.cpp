// The process-loopback audio client: the mix of one process tree's sink inputs.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "pulse_format.hpp"
#include "quorel/platform/process.hpp"

namespace quorel::platform::coreaudio::pulse {

namespace {

using Impl = PulseAudio::Impl;
using namespace std::chrono_literals;

// Mixes the sink inputs of one process tree into a single capture stream. Each matching input gets
// a record stream on its sink's monitor, whose read callback fills that member's ring. A step sums
// the members' frames, up to where the clock has got, into a shared ring that the capture side
// empties packet by packet. The tick looks for new and lost members and keeps the mix going when
// nothing is delivered. Members and timer belong to the loop lock, the shared ring and its
// counters to mutex_.
constexpr auto kMixTick = 10ms;
// While members deliver, their blocks pace the mix: a block this long after the last step makes
// the next, and the tick waits this long after the last block.
constexpr auto kStepAfterBlock = 7500us;
constexpr auto kTickAfterBlock = 15ms;
constexpr auto kMembershipInterval = 200ms;
// The mix runs this far behind its clock, so that a member's next fragment has arrived.
constexpr auto kMixDelay = 40ms;
// Bounds the walk, so that it ends even if the parent ids read along the way form a circle.
constexpr std::uint32_t kParentWalkLimit = 64;

// Climbs from pid through its parents until it meets root, which itself counts as in the tree.
// With root 100, a process 300 whose parent is 200, a child of 100, matches in the third round.
// Pid 0 is never in a tree.
bool in_tree(std::uint32_t pid, std::uint32_t root) {
  std::uint32_t p = pid;
  for (std::uint32_t i = 0; i < kParentWalkLimit && p != 0; ++i) {
    if (p == root) return true;
    const auto stat = process::read_linux_stat(p);
    if (!stat || stat->parent == p) return false;
    p = stat->parent;
  }
  return false;
}

base::Duration dur(std::chrono::nanoseconds d) {
  return base::Duration::from_nanos(static_cast<std::uint64_t>(d.count()));
}

// The mix of the monitor streams of one process tree's sink inputs, made on the loop thread as
// the binding's clock goes.
class LoopbackMix {
 public:
  LoopbackMix(std::shared_ptr<Impl> impl, std::uint32_t pid) : impl_(std::move(impl)), pid_(pid) {}

  // The timer and the read callbacks hold a bare pointer to this object, so both go under the loop
  // lock, before any field is destroyed.
  ~LoopbackMix() {
    LoopLock lock(impl_->loop.get());
    if (tick_ != nullptr) impl_->loop->api()->time_free(tick_);
    for (auto& m : members_) drop_stream(m);
  }

  HResult initialize(ShareMode mode, ReferenceTime duration, const WaveFormat& format) {
    if (initialized_) return kAlreadyInitialized;
    if (mode != ShareMode::Shared) return kUnsupportedFormat;
    const auto f = stream_format_of(format);
    if (!f || f->sample != PA_SAMPLE_FLOAT32LE) return kUnsupportedFormat;
    format_ = *f;
    buffer_frames_ = frames_of(duration, f->rate);
    // A sink that renders in large blocks hands its monitors seconds at a time.
    capacity_ = 3 * f->rate;
    // At 48000 Hz, capacity_ is 144000 frames, max_backlog_ 120000 and backlog_after_drop_ 1920.
    max_backlog_ = 5 * f->rate / 2;
    backlog_after_drop_ = static_cast<std::uint32_t>(f->rate * kMixDelay.count() / 1000);
    ring_.assign(std::size_t{capacity_} * f->channels, 0.0f);
    packet_.assign(std::size_t{buffer_frames_} * f->channels, 0.0f);
    mixed_.assign(std::size_t{capacity_} * f->channels, 0.0f);
    initialized_ = true;
    LoopLock lock(impl_->loop.get());
    pa_mainloop_api* api = impl_->loop->api();
    timeval now{};
    // The first tick is due at once, so members can be connected before start. Everything on_tick
    // uses has to be sized by now, as it may run as soon as the loop lock is let go.
    tick_ = api->time_new(api, pa_gettimeofday(&now), &LoopbackMix::on_tick, this);
    return kOk;
  }

  HResult set_event(std::shared_ptr<AudioEvent> event) {
    // Only the binding's own event type will do, since the main loop's signal takes no other.
    auto ours = std::dynamic_pointer_cast<PulseEvent>(event);
    if (!ours) return kInvalidArg;
    if (!initialized_) return kNotInitialized;
    std::lock_guard lock(mutex_);
    event_ = std::move(ours);
    return kOk;
  }

  Result<std::uint32_t> buffer_size() {
    if (!initialized_) return std::unexpected(kNotInitialized);
    return buffer_frames_;
  }

  Result<std::uint32_t> padding() {
    if (!initialized_) return std::unexpected(kNotInitialized);
    std::lock_guard lock(mutex_);
    return count_;
  }

  HResult start() {
    if (!initialized_) return kNotInitialized;
    std::lock_guard lock(mutex_);
    if (running_) return kNotStopped;
    running_ = true;
    // The clock of the mix starts 40 ms from now: 50 ms after this call, 10 ms of frames are due,
    // 480 at 48000 Hz. produced_ counts from this same point, so the two are set together.
    started_ = impl_->clock->elapsed() + dur(kMixDelay);
    produced_ = 0;
    return kOk;
  }

  HResult stop() {
    if (!initialized_) return kNotInitialized;
    std::lock_guard lock(mutex_);
    if (!running_) return kFalse;
    running_ = false;
    return kOk;
  }

  Result<std::uint32_t> next_packet_size() {
    if (!initialized_) return std::unexpected(kNotInitialized);
    std::lock_guard lock(mutex_);
    // More may be waiting, as the ring holds 3 s, but a packet is never longer than packet_.
    return std::min(count_, buffer_frames_);
  }

  Result<CapturePacket> get_packet() {
    if (!initialized_) return std::unexpected(kNotInitialized);
    std::lock_guard lock(mutex_);
    // One packet may be out at a time. An empty one leaves out_frames_ at 0 and needs no release.
    if (out_frames_ > 0) return std::unexpected(kOutOfOrder);
    CapturePacket p;
    p.frames = std::min(count_, buffer_frames_);
    const std::size_t ch = format_.channels;
    for (std::uint32_t i = 0; i < p.frames; ++i) {
      // The copy makes the packet contiguous and leaves mix free to write the ring while the
      // client reads. With capacity_ 144000 and head_ 143900, a packet of 480 frames takes 100
      // from the end and 380 from the beginning.
      const std::size_t at = (head_ + i) % capacity_;
      std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(at * ch), ch,
                  packet_.begin() + static_cast<std::ptrdiff_t>(i * ch));
    }
    p.data = reinterpret_cast<const std::uint8_t*>(packet_.data());
    // Reported once, on the first packet fetched after mix had to discard unread frames.
    if (overflowed_) p.flags |= kBufferFlagsDataDiscontinuity;
    overflowed_ = false;
    out_frames_ = p.frames;
    return p;
  }

  HResult release_packet(std::uint32_t frames) {
    if (!initialized_) return kNotInitialized;
    std::lock_guard lock(mutex_);
    // Fewer frames than were handed out may be released, and the rest are offered again. count_
    // cannot go below zero, as out_frames_ was at most count_ and mix never leaves count_ lower
    // than it found it.
    if (frames > out_frames_) return kInvalidSize;
    out_frames_ = 0;
    head_ = (head_ + frames) % capacity_;
    count_ -= frames;
    return kOk;
  }

 private:
  // One sink input being recorded. head and frames count whole frames, so an index into buffer is
  // multiplied by the channel count.
  struct Member {
    std::uint32_t input = 0;
    // The context the stream was made on; once impl_->generation differs, the stream is of no more
    // use.
    std::uint64_t generation = 0;
    pa_stream* stream = nullptr;
    std::vector<float> buffer;  // a ring of what the monitor delivered and the mix has not used
    std::size_t head = 0;
    std::size_t frames = 0;
  };

  // On the loop thread, as all below; the capture side takes the mix under the mutex.
  static void on_tick(pa_mainloop_api*, pa_time_event*, const timeval*, void* u) {
    auto* self = static_cast<LoopbackMix*>(u);
    if (self->members_due()) {
      self->last_members_ = self->impl_->clock->elapsed();
      self->members_seen_ = true;
      self->refresh_members();
    }
    self->step();
    // A time event fires once, so each tick has to set the next.
    self->tick_in(kMixTick);
  }

  bool members_due() const {
    // The first look does not depend on the clock, because last_members_ holds no real time yet.
    return !members_seen_ || impl_->clock->elapsed() - last_members_ >= dur(kMembershipInterval);
  }

  void tick_in(std::chrono::microseconds after) {
    restart_in(impl_->loop->api(), tick_, static_cast<pa_usec_t>(after.count()));
  }

  void step() {
    const base::Instant now = impl_->clock->elapsed();
    // Trimmed before mixing, so that an overlong backlog is cut first and the mix takes the newer
    // frames.
    trim_members();
    mix(now);
    // Set even when mix adds nothing, since on_read measures its pacing from here.
    last_step_ = now;
  }

  void refresh_members() {
    const ServerView v = impl_->snapshot();
    pa_context* c = impl_->ready_context();
    std::erase_if(members_, [&](Member& m) {
      // A stream still connecting counts as good and stays. One that failed is dropped, and if its
      // input is still there the loop below connects a new one in the same pass.
      const bool gone = !v.inputs.contains(m.input) || m.generation != impl_->generation ||
                        m.stream == nullptr || !PA_STREAM_IS_GOOD(pa_stream_get_state(m.stream));
      if (gone) drop_stream(m);
      return gone;
    });
    // Checked only after the removal, so dead members go even while there is no connection.
    if (c == nullptr) return;
    for (const auto& [index, input] : v.inputs) {
      if (std::any_of(members_.begin(), members_.end(),
                      [&](const Member& m) { return m.input == index; })) {
        continue;
      }
      auto known = tree_.find(input.pid);
      // The parents are walked once for each pid, and the answer stays in tree_ as long as the mix
      // lives, even if a parent in between ends later.
      if (known == tree_.end()) known = tree_.emplace(input.pid, in_tree(input.pid, pid_)).first;
      if (!known->second) continue;
      const DeviceRec* sink = v.sink_by_index(input.sink);
      if (sink == nullptr) continue;
      pa_stream* s = new_stream(c, "Quorel application capture", format_);
      if (s == nullptr) continue;
      // Narrows the recording from all the sink plays to this one input; it has to be set before
      // the stream connects.
      pa_stream_set_monitor_stream(s, index);
      pa_stream_set_read_callback(s, &LoopbackMix::on_read, this);
      // Asks for fragments of 10 ms, 3840 bytes for stereo float at 48000 Hz, and leaves the other
      // sizes to the server.
      pa_buffer_attr attr{kNoLimit, kNoLimit, kNoLimit, kNoLimit,
                          format_.rate / 100 * format_.frame_bytes};
      if (pa_stream_connect_record(s, sink->monitor_source.c_str(), &attr,
                                   PA_STREAM_ADJUST_LATENCY) < 0) {
        // The input has no member yet, so the next look at the members tries again.
        pa_stream_unref(s);
        continue;
      }
      Member m;
      m.input = index;
      m.generation = impl_->generation;
      m.stream = s;
      m.buffer.assign(std::size_t{capacity_} * format_.channels, 0.0f);
      // Added after connecting without missing data: read callbacks run on this same thread, so
      // none can come in between.
      members_.push_back(std::move(m));
    }
  }

  // What a monitor has delivered goes into its member.
  static void on_read(pa_stream* s, std::size_t, void* u) {
    auto* self = static_cast<LoopbackMix*>(u);
    for (auto& m : self->members_) {
      if (m.stream == s) {
        take_delivered(s, [&](const std::uint8_t* in, std::size_t n) { self->add(m, in, n); });
      }
    }
    // Blocks of several members that arrive close together share one step: 3 ms after a step a
    // block is only stored, 10 ms after it brings the next. last_step_ stays put meanwhile, so a
    // steady run of blocks cannot hold the mix off.
    if (self->impl_->clock->elapsed() - self->last_step_ < dur(kStepAfterBlock)) {
      self->tick_in(kTickAfterBlock);
    } else if (self->members_due()) {
      // A member's stream goes only out of its own callback: the tick comes at once.
      self->tick_in(0us);
    } else {
      self->step();
      // Replaces the time already set, so steady blocks keep pushing the tick back; that is why
      // due members are checked for above.
      self->tick_in(kTickAfterBlock);
    }
  }

  void add(Member& m, const std::uint8_t* in, std::size_t bytes) {
    const std::size_t ch = format_.channels;
    std::size_t frames = bytes / format_.frame_bytes;
    // Of a block longer than the ring only the newest capacity_ frames are kept; a hole has no
    // data pointer to move.
    if (frames > capacity_) {
      if (in != nullptr) in += (frames - capacity_) * format_.frame_bytes;
      frames = capacity_;
    }
    // Makes room first, so the writes below never run over head. With 143000 frames held, 2000
    // arriving and room for 144000, the oldest 1000 go.
    drop_oldest(m, (m.frames + frames > capacity_) ? m.frames + frames - capacity_ : 0);
    for (std::size_t i = 0; i < frames; ++i) {
      float* out = m.buffer.data() + (m.head + m.frames) % capacity_ * ch;
      if (in == nullptr) {
        // Silence of the same length keeps what follows the hole at its right time.
        std::fill_n(out, ch, 0.0f);  // a hole
      } else {
        std::memcpy(out, in + i * format_.frame_bytes, format_.frame_bytes);
      }
      ++m.frames;
    }
  }

  // A member that runs ahead of the mix's clock is brought back to the mix's delay.
  void trim_members() {
    for (auto& m : members_) {
      // The cut goes far below the limit, so it does not recur with every block: at 48000 Hz a
      // backlog of 130000 frames loses 128080 and keeps 1920.
      if (m.frames > max_backlog_) drop_oldest(m, m.frames - backlog_after_drop_);
    }
  }

  void drop_oldest(Member& m, std::size_t frames) const {
    // Asking for more than is held just empties the member.
    frames = std::min(frames, m.frames);
    m.head = (m.head + frames) % capacity_;
    m.frames -= frames;
  }

  // The frames the clock has reached since the start, each the sum of the members; silence where
  // no member has anything.
  void mix(base::Instant now) {
    std::shared_ptr<PulseEvent> event;
    {
      std::lock_guard lock(mutex_);
      if (!running_) {
        // Members go on delivering while stopped; emptying them keeps old sound out of the next
        // start.
        for (auto& m : members_) drop_oldest(m, m.frames);
        return;
      }
      // Until then the members' frames pile up, which gives the mix its 40 ms in hand.
      if (now < started_) return;
      // Counted from the start rather than from the last step, so rounding does not add up: at
      // 44100 Hz, 7.5 ms gives 330 frames and 15 ms gives 661, so the second step makes 331. The
      // wide type is needed because at 48000 Hz the product would outgrow 64 bits in under five
      // days.
      const auto due_total = static_cast<std::uint64_t>(
          static_cast<base::u128>((now - started_).as_nanos()) * format_.rate / 1'000'000'000u);
      std::uint64_t due = due_total - std::min(due_total, produced_);
      if (due > capacity_) {
        // After a long stall the excess is counted as produced but never mixed: with 240000 frames
        // due and room for 144000, 96000 are skipped and the mix is level with its clock again.
        produced_ += due - capacity_;
        due = capacity_;
      }
      if (due == 0) return;
      const std::size_t ch = format_.channels;
      std::fill_n(mixed_.begin(), due * ch, 0.0f);
      for (auto& m : members_) {
        // A member with too little adds what it has and leaves silence after it; frames that come
        // later go into a later step.
        const std::size_t take = std::min<std::size_t>(m.frames, due);
        for (std::size_t i = 0; i < take; ++i) {
          const float* in = m.buffer.data() + (m.head + i) % capacity_ * ch;
          // The sum is not limited, so loud members together can go beyond 1.0.
          for (std::size_t c = 0; c < ch; ++c) mixed_[i * ch + c] += in[c];
        }
        drop_oldest(m, take);
      }
      for (std::uint64_t i = 0; i < due; ++i) {
        // When the client does not keep up, the oldest unread frame makes way for the new one.
        if (count_ == capacity_) {
          head_ = (head_ + 1) % capacity_;
          --count_;
          overflowed_ = true;
        }
        const std::size_t at = (head_ + count_) % capacity_;
        std::copy_n(mixed_.begin() + static_cast<std::ptrdiff_t>(i * ch), ch,
                    ring_.begin() + static_cast<std::ptrdiff_t>(at * ch));
        ++count_;
      }
      produced_ += due;
      event = event_;
    }
    // Called with mutex_ released, on a copy of the pointer taken under it. The loop passes the
    // signal on at its next poll, and a null event is ignored.
    impl_->loop->signal(event);
  }

  static void drop_stream(Member& m) {
    if (m.stream == nullptr) return;
    // Cleared before the disconnect, so nothing calls back into a mix that is going away.
    pa_stream_set_read_callback(m.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m.stream))) pa_stream_disconnect(m.stream);
    pa_stream_unref(m.stream);
    m.stream = nullptr;
  }

  std::shared_ptr<Impl> impl_;
  std::uint32_t pid_;
  bool initialized_ = false;
  StreamFormat format_;
  std::uint32_t buffer_frames_ = 0;
  std::uint32_t capacity_ = 0;            // 3 s, of each member and of the mix
  std::uint32_t max_backlog_ = 0;         // 2.5 s
  std::uint32_t backlog_after_drop_ = 0;  // the mix's delay
  // Under the loop lock.
  pa_time_event* tick_ = nullptr;
  std::vector<Member> members_;
  std::map<std::uint32_t, bool> tree_;
  std::vector<float> mixed_;
  bool members_seen_ = false;
  base::Instant last_members_{};
  base::Instant last_step_{};
  // Shared with the capture side.
  std::mutex mutex_;
  bool running_ = false;
  base::Instant started_{};
  // Frames accounted for since started_, those skipped after a stall included.
  std::uint64_t produced_ = 0;
  std::vector<float> ring_;
  std::size_t head_ = 0;
  std::uint32_t count_ = 0;
  bool overflowed_ = false;
  std::vector<float> packet_;
  // Length of the packet the client holds, 0 when it holds none.
  std::uint32_t out_frames_ = 0;
  std::shared_ptr<PulseEvent> event_;
};

// Puts the client interface over a shared LoopbackMix. Each capture client holds the mix too, so
// it can outlive this object.
class MixClient final : public AudioClient {
 public:
  MixClient(std::shared_ptr<Impl> impl, std::uint32_t pid)
      : m_(std::make_shared<LoopbackMix>(std::move(impl), pid)) {}
  // The mix has no format of its own to offer: the caller picks one, and initialize takes only
  // 32-bit float.
  Result<WaveFormat> get_mix_format() override { return std::unexpected(kNotImplemented); }
  HResult initialize(ShareMode mode, std::uint32_t, ReferenceTime duration, ReferenceTime,
                     const WaveFormat& format, const Guid*) override {
    return m_->initialize(mode, duration, format);
  }
  HResult set_event_handle(std::shared_ptr<AudioEvent> event) override {
    return m_->set_event(std::move(event));
  }
  Result<std::uint32_t> get_buffer_size() override { return m_->buffer_size(); }
  Result<std::uint32_t> get_current_padding() override { return m_->padding(); }
  Result<std::shared_ptr<CaptureClient>> get_capture_client() override {
    // Used only as a test of whether initialize has succeeded.
    if (!m_->buffer_size()) return std::unexpected(kNotInitialized);
    return std::make_shared<CaptureOf<LoopbackMix>>(m_);
  }
  Result<std::shared_ptr<RenderClient>> get_render_client() override {
    return std::unexpected(kNoInterface);
  }
  HResult start() override { return m_->start(); }
  HResult stop() override { return m_->stop(); }

 private:
  std::shared_ptr<LoopbackMix> m_;
};

}  // namespace

// Neither timer nor stream exists until the client is initialized.
std::shared_ptr<AudioClient> make_process_loopback_client(std::shared_ptr<Impl> impl,
                                                          std::uint32_t pid) {
  return std::make_shared<MixClient>(std::move(impl), pid);
}

}  // namespace quorel::platform::coreaudio::pulse
