/*
 * Stands in for a live session that a test drives by hand. The test pushes events into a
 * FakeLiveSession and reads its counters, while the code under test holds a sender and an event
 * source that forward to that same object. Events wait in one queue until try_next() takes them;
 * ready() moves the phase from Connecting to Ready and end() moves it to Ended. No lock is taken
 * here.
 */
#include "quorel/testing/fake_live.hpp"

#include <utility>

namespace quorel::testing {

using core::SendRefusal;
using core::SendResult;
using core::ServiceFailure;
using core::SessionEvent;
using core::SessionPhase;

namespace {

class FakeAudioSender final : public core::AudioSender {
 public:
  explicit FakeAudioSender(std::shared_ptr<FakeLiveSession> s) : s_(std::move(s)) {}
  ~FakeAudioSender() override { s_->on_release_audio(); }
  SendResult send_audio(std::span<const std::int16_t> samples) override {
    return s_->on_send(samples);
  }
  SendResult end_audio_stream() override { return s_->on_end_stream(); }
  void close() override { s_->on_close(); }

 private:
  std::shared_ptr<FakeLiveSession> s_;
};

class FakeSessionEvents final : public core::SessionEvents {
 public:
  explicit FakeSessionEvents(std::shared_ptr<FakeLiveSession> s) : s_(std::move(s)) {}
  ~FakeSessionEvents() override { s_->on_release_events(); }
  std::optional<SessionEvent> try_next() override { return s_->on_try_next(); }
  void set_notifier(std::function<void()> notifier) override {
    s_->on_set_notifier(std::move(notifier));
  }
  std::uint64_t dropped_audio_blocks() const override { return s_->on_dropped(); }

 private:
  std::shared_ptr<FakeLiveSession> s_;
};

}  // namespace

FakeLiveSession::FakeLiveSession(core::SessionRequest request, std::size_t index,
                                 bool end_on_close)
    : request_(std::move(request)), index_(index), end_on_close_(end_on_close) {}

// Refuses events once the session has ended. A usage event overwrites one still waiting and keeps
// its place in the queue: usage(10, 5) followed by usage(20, 9) before a read delivers just 20 and
// 9.
bool FakeLiveSession::push(SessionEvent event) {
  if (phase_ == SessionPhase::Ended) return false;
  if (const auto* u = event.get_if<SessionEvent::Usage>()) {
    for (auto& waiting : events_) {
      if (auto* w = waiting.get_if<SessionEvent::Usage>()) {
        *w = *u;
        notifier_();
        return true;
      }
    }
  }
  events_.push_back(std::move(event));
  notifier_();
  return true;
}

bool FakeLiveSession::ready() {
  if (phase_ != SessionPhase::Connecting) return false;
  // Set before the push, so a notifier that looks at the session already finds it ready.
  phase_ = SessionPhase::Ready;
  return push(SessionEvent::Ready{});
}

bool FakeLiveSession::audio(std::vector<std::int16_t> samples) {
  return push(SessionEvent::Audio{std::move(samples)});
}

bool FakeLiveSession::go_away(base::Duration time_left) {
  return push(SessionEvent::GoAway{time_left});
}

bool FakeLiveSession::usage(std::uint64_t prompt_tokens, std::uint64_t response_tokens) {
  return push(SessionEvent::Usage{prompt_tokens, response_tokens});
}

bool FakeLiveSession::end(ServiceFailure failure) {
  if (phase_ == SessionPhase::Ended) return false;
  // Goes behind the events still waiting, which stay readable after the end.
  events_.push_back(SessionEvent::Ended{failure});
  phase_ = SessionPhase::Ended;
  notifier_();
  return true;
}

// The order decides the answer: a requested close gives Closed even while connecting, and a forced
// refusal counts just on a session that is ready and open.
SendResult FakeLiveSession::check(std::optional<SendRefusal> forced) const {
  if (close_requested_) return std::unexpected(SendRefusal::Closed);
  if (phase_ == SessionPhase::Connecting) return std::unexpected(SendRefusal::NotReady);
  if (phase_ == SessionPhase::Ended) return std::unexpected(SendRefusal::Closed);
  if (forced) return std::unexpected(*forced);
  return {};
}

SendResult FakeLiveSession::on_send(std::span<const std::int16_t> samples) {
  ++send_attempts_;
  // An empty block is an attempt too, but it is neither refused by refuse_sends_ nor recorded in
  // sent_.
  const SendResult r = check(samples.empty() ? std::nullopt : refuse_sends_);
  if (r && !samples.empty()) sent_.emplace_back(samples.begin(), samples.end());
  return r;
}

SendResult FakeLiveSession::on_end_stream() {
  ++stream_end_attempts_;
  const SendResult r = check(refuse_ends_);
  if (r) ++stream_ends_;
  return r;
}

void FakeLiveSession::on_close() {
  ++close_calls_;
  if (std::exchange(close_requested_, true)) return;
  if (end_on_close_) end(ServiceFailure::Local);
}

std::optional<SessionEvent> FakeLiveSession::on_try_next() {
  // Tested before the event is taken, so the read that delivers Ended is not itself counted.
  if (ended_delivered_ > 0) ++reads_after_end_;
  std::optional<SessionEvent> e;
  if (events_.empty()) return e;
  e.emplace(std::move(events_.front()));
  events_.pop_front();
  ++delivered_;
  if (e->is<SessionEvent::Ended>()) ++ended_delivered_;
  return e;
}

void FakeLiveSession::on_set_notifier(std::function<void()> notifier) {
  ++notifier_sets_;
  notifier_ = std::move(notifier);
  // Announces events pushed before this notifier was set.
  if (!events_.empty()) notifier_();
}

// Dropping a half also counts as a close call: close() followed by the sender's destruction adds
// two to close_calls_, though the session ends at most once.
void FakeLiveSession::on_release_audio() {
  audio_released_ = true;
  on_close();
}

void FakeLiveSession::on_release_events() {
  events_released_ = true;
  on_close();
}

core::LiveSession FakeLiveConnector::open_live_session(const core::SessionRequest& request) {
  auto s = std::make_shared<FakeLiveSession>(request, sessions_.size(), end_on_close);
  sessions_.push_back(s);
  // Runs before the caller has either half, so events pushed here wait in the queue for it.
  if (on_open) on_open(*s);
  return core::LiveSession{std::make_unique<FakeAudioSender>(s), std::make_unique<FakeSessionEvents>(s)};
}

}  // namespace quorel::testing
