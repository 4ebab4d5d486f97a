/*
 * Holds the state that windows share and the gate their engine commands pass through. Windows are
 * known by label: one label may own the mode, and a set of labels subscribes to levels, with the
 * engine told when that set starts or stops being empty. send_unless_update_busy turns start
 * commands away during an update.
 */
#include "quorel/desktop/shell/shell.hpp"

#include "quorel/core/engine/thread.hpp"

namespace quorel::desktop {

void ModeOwner::set(std::optional<std::string> label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
}

// Comparing and clearing happen under one lock, so a label that has lost ownership cannot clear
// its successor.
bool ModeOwner::release_if(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!label_ || *label_ != label) return false;
  label_.reset();
  return true;
}

// Adding "a" and then "b" sends a single true, for "a". False means the send failed; the label
// stays in the set even so.
bool LevelsSubscribers::add(std::string_view label) {
  std::lock_guard lock(mutex_);
  const bool was_empty = labels_.empty();
  labels_.emplace(label);
  if (!was_empty) return true;
  return core::send_engine_command(commands_, core::EngineCommand::SetLevelsSubscribed{true});
}

bool LevelsSubscribers::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = labels_.find(label);
  // Removing an unknown label counts as success and sends nothing.
  if (it == labels_.end()) return true;
  labels_.erase(it);
  if (!labels_.empty()) return true;
  return core::send_engine_command(commands_, core::EngineCommand::SetLevelsSubscribed{false});
}

std::vector<std::string> LevelsSubscribers::labels() const {
  std::lock_guard lock(mutex_);
  return {labels_.begin(), labels_.end()};
}

Shell Shell::make(base::Sender<core::EngineCommand> commands,
                  std::shared_ptr<core::SharedSnapshot> snapshot) {
  // Copies the sender for levels; this has to come before commands is moved into the Shell below.
  auto levels = std::make_shared<LevelsSubscribers>(commands);
  return Shell{std::move(commands), std::move(snapshot), std::move(levels),
               std::make_shared<ModeOwner>(), std::make_shared<std::atomic<bool>>(false)};
}

std::expected<void, SendRefusal> send_unless_update_busy(Shell& shell,
                                                         core::EngineCommand command) {
  using C = core::EngineCommand;
  const auto& k = command.kind;
  // Switching to TryVoice counts as a start, as does a toggle in either direction. Disabling
  // translation or choosing another mode passes during an update.
  const bool start = std::holds_alternative<C::ToggleTranslation>(k) ||
                     (std::holds_alternative<C::SetTranslationEnabled>(k) &&
                      std::get<C::SetTranslationEnabled>(k).enabled) ||
                     (std::holds_alternative<C::SetMode>(k) &&
                      std::get<C::SetMode>(k).mode == core::EngineMode::TryVoice);
  if (start && shell.update_installing->load()) return std::unexpected(SendRefusal::UpdateBusy);
  if (!core::send_engine_command(shell.commands, std::move(command))) {
    return std::unexpected(SendRefusal::EngineStopped);
  }
  return {};
}

}  // namespace quorel::desktop
