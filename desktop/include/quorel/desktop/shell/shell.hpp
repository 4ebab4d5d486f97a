#pragma once
// The Shell: what the commands, the window handlers and the tasks share of the engine. A copy
// shares every part with the one it was copied from.

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/channel.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/snapshot.hpp"

namespace quorel::desktop {

// The window that last set the engine mode.
class ModeOwner {
 public:
  void set(std::optional<std::string> label);
  // Clears the label when it is exactly `label`; true then.
  bool release_if(std::string_view label);

 private:
  std::mutex mutex_;
  std::optional<std::string> label_;
};

// The windows that receive levels; the engine produces them while the set is not empty.
class LevelsSubscribers {
 public:
  explicit LevelsSubscribers(base::Sender<core::EngineCommand> commands)
      : commands_(std::move(commands)) {}
  // False: the engine is gone (the set changed all the same).
  bool add(std::string_view label);
  bool remove(std::string_view label);
  std::vector<std::string> labels() const;

 private:
  mutable std::mutex mutex_;
  base::Sender<core::EngineCommand> commands_;
  std::set<std::string, std::less<>> labels_;
};

enum class SendRefusal : std::uint8_t { UpdateBusy, EngineStopped };

struct Shell {
  base::Sender<core::EngineCommand> commands;
  std::shared_ptr<core::SharedSnapshot> snapshot;
  std::shared_ptr<LevelsSubscribers> levels;
  std::shared_ptr<ModeOwner> mode_owner;
  std::shared_ptr<std::atomic<bool>> update_installing;

  static Shell make(base::Sender<core::EngineCommand> commands,
                    std::shared_ptr<core::SharedSnapshot> snapshot);
};

// Drops a start request while an update is being installed; otherwise sends.
std::expected<void, SendRefusal> send_unless_update_busy(Shell& shell, core::EngineCommand command);

}  // namespace quorel::desktop
