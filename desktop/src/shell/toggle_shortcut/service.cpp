/*
 * Keeps the global toggle shortcut registered with the system and in step with the saved setting.
 * The service separates the wanted shortcut from the registered one, so it can be released for a
 * while and registered again, and remembers why the last attempt failed.
 * register_configured_shortcut applies the setting at start, and apply_toggle_shortcut changes it
 * while the program runs. All of this state is guarded by one mutex, which stays held during the
 * calls to the key facility.
 */
#include "quorel/desktop/shell/toggle_shortcut/service.hpp"

#include <cassert>
#include <utility>

#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"
#include "quorel/core/engine/thread.hpp"

namespace quorel::desktop {
namespace {

constexpr std::string_view kTarget = "quorel_desktop::toggle_shortcut::service";

}  // namespace

ToggleShortcutService::ToggleShortcutService(std::unique_ptr<ShortcutKeys> keys,
                                             std::function<bool()> forbidden_here)
    : keys_(std::move(keys)), forbidden_here_(std::move(forbidden_here)) {}

std::unique_lock<std::mutex> ToggleShortcutService::lock() const {
  // The facility calls made under this lock wait for the event loop: taking it there would hang.
  assert(!forbidden_here_ || !forbidden_here_());
  return std::unique_lock(mutex_);
}

// Brings back the shortcut after release_registered. It does nothing when none is wanted or one is
// active, and a failure leaves wanted_ in place so that a later call can try again.
void ToggleShortcutService::register_wanted() {
  auto held = lock();
  if (!wanted_ || registered_) return;
  if (auto done = keys_->register_shortcut(*wanted_); done) {
    registered_ = wanted_;
    problem_.reset();
  } else {
    problem_ = done.error();
  }
}

void ToggleShortcutService::release_registered() {
  auto held = lock();
  // wanted_ is left alone, which is what lets register_wanted restore the shortcut.
  if (auto old = std::exchange(registered_, std::nullopt)) keys_->release(*old);
}

std::optional<CommandError> ToggleShortcutService::problem() const {
  auto held = lock();
  return problem_;
}

std::optional<ParsedShortcut> ToggleShortcutService::wanted() const {
  auto held = lock();
  return wanted_;
}

std::optional<ParsedShortcut> ToggleShortcutService::registered() const {
  auto held = lock();
  return registered_;
}

void register_configured_shortcut(ToggleShortcutService& service,
                                  const core::EngineSnapshot& snapshot) {
  const auto& text = snapshot.settings.toggle_shortcut;
  if (!text) return;
  // Runs in the set-up hook, before the loop turns: the loop-thread check does not apply yet.
  std::lock_guard held(service.mutex_);
  const auto parsed = parse_shortcut(*text);
  if (!parsed || !shortcut_accepted(*parsed)) {
    service.problem_ = kShortcutInvalid;
  } else {
    // Kept even if the registration below fails, so register_wanted can retry it. An invalid text
    // does not get this far and leaves only a problem.
    service.wanted_ = parsed;
    if (!service.registered_) {
      if (auto done = service.keys_->register_shortcut(*parsed); done) {
        service.registered_ = parsed;
        service.problem_.reset();
      } else {
        service.problem_ = done.error();
      }
    }
  }
  if (service.problem_) {
    base::log::warn(kTarget, "global shortcut not active: {}", service.problem_->code());
  }
}

// Changes the shortcut so that a failure leaves the old one working: the new keys are registered
// first, then the setting is sent to the engine, and the old keys are released last. No text means
// no shortcut, which skips the registration and just releases the old keys.
std::expected<void, CommandError> apply_toggle_shortcut(ToggleShortcutService& service,
                                                        Shell& shell,
                                                        std::optional<std::string_view> text) {
  std::optional<ParsedShortcut> next;
  std::optional<std::string> stored;
  if (text) {
    const std::string_view trimmed = base::trim_white_space(*text);
    // The length limit counts characters, not bytes, and applies after trimming; the trimmed text
    // is also what gets stored.
    if (trimmed.empty() || base::count_scalars(trimmed) > kMaxShortcutScalars) {
      return std::unexpected(kShortcutInvalid);
    }
    next = parse_shortcut(trimmed);
    if (!next || !shortcut_accepted(*next)) return std::unexpected(kShortcutInvalid);
    stored.emplace(trimmed);
  }

  auto held = service.lock();
  // False for the shortcut already active, which must be neither registered twice nor released if
  // the send fails.
  const bool fresh = next && service.registered_ != next;
  if (fresh) {
    if (auto done = service.keys_->register_shortcut(*next); !done) {
      return std::unexpected(done.error());
    }
  }
  if (!core::send_engine_command(
          shell.commands,
          core::EngineCommand{core::EngineCommand::SetToggleShortcut{std::move(stored)}})) {
    // Undoes the registration made above; otherwise the new keys would stay taken while the
    // setting and registered_ still name the old ones.
    if (fresh) service.keys_->release(*next);
    return std::unexpected(CommandError::engine_stopped());
  }
  if (service.registered_ && service.registered_ != next)
    service.keys_->release(*service.registered_);
  service.wanted_ = next;
  service.registered_ = next;
  service.problem_.reset();
  return {};
}

}  // namespace quorel::desktop
