#pragma once
// The live connector: opens a session by creating its shared record and outgoing channel and
// handing them, with copies of what the session needs, to a task on the service client's runtime.

#include <functional>
#include <memory>

#include "quorel/core/services/live.hpp"
#include "quorel/gemini/config.hpp"
#include "quorel/gemini/key_source.hpp"
#include "quorel/gemini/model_slot.hpp"
#include "quorel/gemini/session_shared.hpp"

namespace quorel::gemini {

// Everything one session's task is given, moved in when it is spawned.
struct SessionTaskInputs {
  Endpoints endpoints;
  GeminiConfig config;  // `live_model` is already the model slot's name when there is a slot
  core::SessionRequest request;
  std::shared_ptr<KeySource> key_source;
  std::shared_ptr<SessionShared> shared;
  OutgoingReceiver outgoing;
  std::shared_ptr<ModelSlot> model_slot;  // may be null
};

// Starts a session's task on the runtime and lets go of it (nobody joins it). Called on the
// engine thread; must return at once.
using SessionSpawner = std::function<void(SessionTaskInputs)>;

// The two handles of a session around its shared record.
std::unique_ptr<core::AudioSender> make_audio_sender(std::shared_ptr<SessionShared> shared,
                                                     OutgoingSender outgoing);
std::unique_ptr<core::SessionEvents> make_session_events(std::shared_ptr<SessionShared> shared);

class GeminiLiveConnector final : public core::LiveConnector {
 public:
  GeminiLiveConnector(SessionSpawner spawn, Endpoints endpoints, GeminiConfig config,
                      std::shared_ptr<KeySource> key_source, std::shared_ptr<ModelSlot> model_slot);

  core::LiveSession open_live_session(const core::SessionRequest& request) override;

 private:
  SessionSpawner spawn_;
  Endpoints endpoints_;
  GeminiConfig config_;
  std::shared_ptr<KeySource> key_source_;
  std::shared_ptr<ModelSlot> model_slot_;
};

}  // namespace quorel::gemini
