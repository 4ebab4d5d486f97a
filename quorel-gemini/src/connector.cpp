/*
 * Opens live sessions and gives the caller two handles to each: one that queues microphone audio
 * and one that reads events. Both handles and the spawned task share one SessionShared, which
 * carries the phase, the close request and the events, while audio travels through a bounded
 * channel from the sender to the task. Closing or dropping the sender, or dropping the events
 * handle, requests the close of the whole session.
 */
#include "quorel/gemini/connector.hpp"

#include "quorel/base/log.hpp"

namespace quorel::gemini {

namespace {

using core::SendRefusal;
using core::SendResult;
using core::SessionPhase;

class SessionAudioSender final : public core::AudioSender {
 public:
  SessionAudioSender(std::shared_ptr<SessionShared> shared, OutgoingSender outgoing)
      : shared_(std::move(shared)), outgoing_(std::move(outgoing)) {}

  // The close request first, so the task never takes the closed channel for the engine's end.
  ~SessionAudioSender() override {
    close();
    outgoing_.release();
  }

  SendResult send_audio(std::span<const std::int16_t> samples) override {
    // The state is checked before the samples, so an empty block on an ended session still reports
    // the refusal; on a ready one it succeeds and queues nothing.
    if (const auto refused = condition()) return std::unexpected(*refused);
    if (samples.empty()) return {};
    return offer(OutgoingAudio::audio({samples.begin(), samples.end()}));
  }

  SendResult end_audio_stream() override {
    if (const auto refused = condition()) return std::unexpected(*refused);
    return offer(OutgoingAudio::stream_end());
  }

  void close() override { shared_->request_close(); }

 private:
  std::optional<SendRefusal> condition() const {
    // Comes before the phase, which may still read Ready after a close request: from that request
    // on, sends are refused as Closed.
    if (shared_->close_requested()) return SendRefusal::Closed;
    switch (shared_->phase()) {
      case SessionPhase::Connecting:
        return SendRefusal::NotReady;
      case SessionPhase::Ready:
        return std::nullopt;
      case SessionPhase::Ended:
        break;
    }
    return SendRefusal::Closed;
  }

  // A refused item is freed here: refused audio is lost, never held back.
  SendResult offer(OutgoingAudio&& item) {
    switch (outgoing_.try_send(std::move(item))) {
      case base::SendStatus::Ok:
        return {};
      case base::SendStatus::Full:
        return std::unexpected(SendRefusal::Full);
      case base::SendStatus::Closed:
        break;
    }
    return std::unexpected(SendRefusal::Closed);
  }

  std::shared_ptr<SessionShared> shared_;
  OutgoingSender outgoing_;
};

class SessionEventsHandle final : public core::SessionEvents {
 public:
  explicit SessionEventsHandle(std::shared_ptr<SessionShared> shared)
      : shared_(std::move(shared)) {}
  // Without a reader the session has no use, so this ends it too; a sender still held then refuses
  // with Closed.
  ~SessionEventsHandle() override { shared_->request_close(); }

  std::optional<core::SessionEvent> try_next() override { return shared_->try_next(); }
  void set_notifier(std::function<void()> notifier) override {
    shared_->set_notifier(std::move(notifier));
  }
  std::uint64_t dropped_audio_blocks() const override { return shared_->dropped_audio(); }

 private:
  std::shared_ptr<SessionShared> shared_;
};

}  // namespace

std::unique_ptr<core::AudioSender> make_audio_sender(std::shared_ptr<SessionShared> shared,
                                                     OutgoingSender outgoing) {
  return std::make_unique<SessionAudioSender>(std::move(shared), std::move(outgoing));
}

std::unique_ptr<core::SessionEvents> make_session_events(std::shared_ptr<SessionShared> shared) {
  return std::make_unique<SessionEventsHandle>(std::move(shared));
}

GeminiLiveConnector::GeminiLiveConnector(SessionSpawner spawn, Endpoints endpoints,
                                         GeminiConfig config, std::shared_ptr<KeySource> key_source,
                                         std::shared_ptr<ModelSlot> model_slot)
    : spawn_(std::move(spawn)),
      endpoints_(std::move(endpoints)),
      config_(std::move(config)),
      key_source_(std::move(key_source)),
      model_slot_(std::move(model_slot)) {}

core::LiveSession GeminiLiveConnector::open_live_session(const core::SessionRequest& request) {
  auto shared = std::make_shared<SessionShared>(config_.max_queued_audio);
  auto [tx, rx] = outgoing_channel(config_.outgoing_capacity);
  base::log::info("quorel_gemini::connector", "gemini: opening a session");

  // Each session works on its own copy, so the slot's current model replaces live_model for this
  // session and leaves config_ as it was. Without a slot the configured model stays.
  GeminiConfig config = config_;
  if (model_slot_) config.live_model = model_slot_->current();
  spawn_(SessionTaskInputs{
      .endpoints = endpoints_,
      .config = std::move(config),
      .request = request,
      .key_source = key_source_,
      .shared = shared,
      .outgoing = std::move(rx),
      .model_slot = model_slot_,
  });
  // Braced initializers run left to right: the sender takes its copy of `shared` before the events
  // handle moves it away. Swapping the two would hand the sender a null pointer.
  return core::LiveSession{
      .audio = make_audio_sender(shared, std::move(tx)),
      .events = make_session_events(std::move(shared)),
  };
}

}  // namespace quorel::gemini
