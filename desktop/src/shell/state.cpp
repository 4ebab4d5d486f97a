/*
 * Implements the state shared between the windows, the tray and the shutdown. Shell bundles the
 * engine's command sender, its snapshot and the levels subscribers, and send_unless_update_busy is
 * the checked way to send through it. RunningEngine keeps what has to be stopped at the end until
 * one caller takes it. The label, version and engine holders each guard their data with a mutex of
 * their own.
 */
#include "quorel/desktop/shell/state.hpp"

namespace quorel::desktop {

LevelsSubscribers::LevelsSubscribers(base::Sender<core::EngineCommand> commands)
    : commands_(std::move(commands)) {}

// The engine hears about the first label alone; a second add sends nothing. If the send fails the
// label remains, so a retry finds the set non-empty and returns success without sending.
std::expected<void, CommandError> LevelsSubscribers::add(std::string_view label) {
  std::lock_guard lock(mutex_);
  const bool was_empty = labels_.empty();
  labels_.emplace(label);
  // Sent under the lock, so the engine hears true and false in the order the set changed.
  if (was_empty &&
      !core::send_engine_command(commands_, core::EngineCommand::SetLevelsSubscribed{true})) {
    return std::unexpected(CommandError::engine_stopped());
  }
  return {};
}

std::expected<void, CommandError> LevelsSubscribers::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = labels_.find(label);
  // An unknown label is no error, so a window can unsubscribe without knowing whether it ever
  // subscribed.
  if (it == labels_.end()) return {};
  labels_.erase(it);
  if (labels_.empty() &&
      !core::send_engine_command(commands_, core::EngineCommand::SetLevelsSubscribed{false})) {
    return std::unexpected(CommandError::engine_stopped());
  }
  return {};
}

std::vector<std::string> LevelsSubscribers::labels() const {
  std::lock_guard lock(mutex_);
  return {labels_.begin(), labels_.end()};
}

std::size_t LevelsSubscribers::count() const {
  std::lock_guard lock(mutex_);
  return labels_.size();
}

void ModeOwner::set(std::optional<std::string> label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
}

bool ModeOwner::release_if(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!label_ || *label_ != label) return false;
  label_.reset();
  return true;
}

std::optional<std::string> ModeOwner::get() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, since the label may change as soon as the lock is gone.
  return label_;
}

KeyVersion KeySlotVersions::get(core::KeySlot slot) const {
  std::lock_guard lock(mutex_);
  // The slot's enum value is the array index, so each slot needs a value within the array.
  return versions_[static_cast<std::size_t>(slot)];
}

// levels copies from the member commands, as commands_in has been moved from by then. This needs
// commands to be declared before levels, because members are initialised in declaration order.
Shell::Shell(base::Sender<core::EngineCommand> commands_in,
             std::shared_ptr<core::SharedSnapshot> snapshot_in)
    : commands(std::move(commands_in)),
      snapshot(std::move(snapshot_in)),
      levels(std::make_shared<LevelsSubscribers>(commands)) {}

bool is_start_request(const core::EngineCommand& command) {
  using C = core::EngineCommand;
  if (const auto* on = std::get_if<C::SetTranslationEnabled>(&command.kind)) return on->enabled;
  // A toggle does not say which way it goes, so it counts as a start even when it would stop
  // translation.
  if (std::holds_alternative<C::ToggleTranslation>(command.kind)) return true;
  if (const auto* mode = std::get_if<C::SetMode>(&command.kind)) {
    return mode->mode == core::EngineMode::TryVoice;
  }
  return false;
}

std::expected<void, CommandError> send_unless_update_busy(Shell& shell,
                                                          core::EngineCommand command) {
  if (is_start_request(command) && shell.update_installing->load()) {
    return std::unexpected(CommandError::update_busy());
  }
  // A copy of the sender, so that concurrent callers never share one.
  base::Sender<core::EngineCommand> sender = shell.commands;
  if (!core::send_engine_command(sender, std::move(command))) {
    return std::unexpected(CommandError::engine_stopped());
  }
  return {};
}

RunningEngine::RunningEngine(Record record) : record_(std::move(record)) {}

std::optional<RunningEngine::Record> RunningEngine::take() {
  std::lock_guard lock(mutex_);
  // Leaves nullopt behind: the first caller gets the record and later ones get nothing, so the
  // engine is released once.
  return std::exchange(record_, std::nullopt);
}

// The order matters. Letting go of the engine ends the events the bridge waits for, so joining
// first could wait forever. The runtime is shut down last, when the engine handle is gone and the
// bridge thread has finished.
void release_running_engine(RunningEngine::Record record) {
  record.engine.reset();
  if (record.bridge.joinable()) (void)record.bridge.join();
  if (record.runtime) record.runtime->shutdown();
  record.runtime.reset();
}

}  // namespace quorel::desktop
