// The fake desktop's tray, dialogs, notifications, shortcuts, opener and process.
#include "quorel/platform/desktop/fake_desktop.hpp"

#include <cmath>

#include "quorel/platform/desktop/shortcut_text.hpp"
#include "fake_helpers.hpp"

namespace quorel::platform::desktop {

// ---- tray --------------------------------------------------------------------------------

Result<TrayId> FakeDesktop::create_tray(const TrayOptions& options) {
  // A unique_lock is needed here, and in the other calls that use enter_locked, because a scripted
  // hang unlocks it while waiting.
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "create_tray", options.id)) return std::unexpected(*e);
  // One tray at a time: remove_tray has to come before a second create_tray. This is tested after
  // enter_locked, since another thread could have created a tray during a hang.
  if (tray_) return std::unexpected(Error{"a tray icon exists"});
  // Tray and shortcut ids come from the same counter, so a tray created first and a shortcut
  // registered next get consecutive numbers. A refused call uses up no id.
  tray_ = FakeTray{next_id_++, options};
  return tray_->id;
}
Result<> FakeDesktop::set_tray_tooltip(TrayId tray, std::string_view tooltip) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "set_tray_tooltip", tooltip)) return std::unexpected(*e);
  // The id must match as well as the tray exist, so an id kept from a removed tray is refused even
  // after a new tray has been created. The call has been logged by then, with the tooltip as its
  // subject.
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  tray_->options.tooltip = tooltip;
  return {};
}
Result<> FakeDesktop::set_tray_icon(TrayId tray, const Image& icon) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "set_tray_icon", {})) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  tray_->options.icon = icon;
  return {};
}
Result<> FakeDesktop::set_tray_menu(TrayId tray, const std::vector<MenuItem>& menu) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "set_tray_menu", {})) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  // Replaces the whole menu, so texts changed earlier through set_menu_item_text are lost unless
  // the new menu carries them.
  tray_->options.menu = menu;
  return {};
}
Result<> FakeDesktop::set_menu_item_text(TrayId tray, std::string_view item_id,
                                         std::string_view text) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "set_menu_item_text", item_id)) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  // Searches the top level of the menu and changes the first item with this id. Separators are
  // passed over even if their id matches.
  for (auto& item : tray_->options.menu) {
    if (!item.separator && item.id == item_id) {
      item.text = text;
      return {};
    }
  }
  return std::unexpected(Error{"menu item not found"});
}
Result<> FakeDesktop::remove_tray(TrayId tray) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "remove_tray", {})) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  tray_.reset();
  return {};
}

// ---- dialogs, notifications --------------------------------------------------------------

Result<> FakeDesktop::show_message_dialog(const MessageDialog& dialog, DialogAnswerHandler answer) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "show_message_dialog", dialog.message)) {
    return std::unexpected(*e);
  }
  // Held by shared_ptr so that the answering thread can keep the dialog alive independently of the
  // list.
  dialogs_.push_back(std::make_shared<PendingDialog>(PendingDialog{dialog, std::move(answer)}));
  return {};
}
// Unlike show_message_dialog this answers at once, from the scripted queue. With no answer left it
// returns an empty optional, the same result as a scripted nullopt, and not an error. A faulted
// call returns before the queue is touched, so the next answer is still there for the following
// call.
Result<std::optional<std::filesystem::path>> FakeDesktop::save_dialog(const SaveDialog& dialog) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "save_dialog", dialog.file_name)) return std::unexpected(*e);
  save_dialogs_.push_back(dialog);
  if (save_answers_.empty()) return std::optional<std::filesystem::path>();
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}
// There is no way to report failure, so a scripted error is dropped and the box is recorded
// regardless. A Hang still blocks here, and a Once fault is used up.
void FakeDesktop::error_box(std::string_view title, std::string_view message) {
  std::unique_lock lock(mutex_);
  (void)enter_locked(lock, "error_box", title);
  error_boxes_.emplace_back(title, message);
}
Result<> FakeDesktop::notify(const Notification& notification) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "notify", notification.title)) return std::unexpected(*e);
  notifications_.push_back(notification);
  return {};
}

// ---- global shortcuts --------------------------------------------------------------------

std::expected<Shortcut, ShortcutError> FakeDesktop::parse_shortcut(std::string_view text) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "parse_shortcut", text)) {
    return std::unexpected(ShortcutError{ShortcutError::Kind::Invalid, e->message});
  }
  return parse_shortcut_text(text);
}
std::expected<ShortcutId, ShortcutError> FakeDesktop::register_shortcut(const Shortcut& shortcut) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "register_shortcut", shortcut_text(shortcut))) {
    return std::unexpected(ShortcutError{ShortcutError::Kind::Unavailable, e->message});
  }
  // Shortcuts held elsewhere are tested before our own, so one that is in both lists reports "held
  // by another program". Both cases have the kind Taken, and only the message tells them apart.
  for (const auto& s : held_elsewhere_) {
    if (s == shortcut) {
      return std::unexpected(ShortcutError{ShortcutError::Kind::Taken, "held by another program"});
    }
  }
  for (const auto& [id, s] : shortcuts_) {
    if (s == shortcut) {
      return std::unexpected(ShortcutError{ShortcutError::Kind::Taken, "already registered"});
    }
  }
  const ShortcutId id = next_id_++;
  shortcuts_.emplace(id, shortcut);
  return id;
}
Result<> FakeDesktop::unregister_shortcut(ShortcutId shortcut) {
  std::unique_lock lock(mutex_);
  // This lookup serves the log entry only. The iterator may be stale after a hang, which is why
  // the erase below goes by id and reports a missing shortcut from its own count.
  const auto it = shortcuts_.find(shortcut);
  if (auto e = enter_locked(lock, "unregister_shortcut",
                            it == shortcuts_.end() ? "?" : shortcut_text(it->second))) {
    return std::unexpected(*e);
  }
  if (shortcuts_.erase(shortcut) == 0) return std::unexpected(Error{"shortcut not registered"});
  return {};
}

// ---- opener, process ---------------------------------------------------------------------

Result<> FakeDesktop::open_url(std::string_view url) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "open_url", url)) return std::unexpected(*e);
  // The three opener calls share one list, in call order, and the first word tells them apart. A
  // faulted call shows up in calls() but not here.
  opened_.push_back("url " + std::string(url));
  return {};
}
Result<> FakeDesktop::open_path(const std::filesystem::path& path) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "open_path", path.string())) return std::unexpected(*e);
  opened_.push_back("path " + path.string());
  return {};
}
Result<> FakeDesktop::reveal_path(const std::filesystem::path& path) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "reveal_path", path.string())) return std::unexpected(*e);
  opened_.push_back("reveal " + path.string());
  return {};
}
Result<bool> FakeDesktop::acquire_single_instance(std::string_view identifier,
                                                  const SecondInstance& start) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "acquire_single_instance", identifier)) {
    return std::unexpected(*e);
  }
  // true means this process is the first instance. Otherwise the start is kept for
  // forwarded_starts, as if handed to the running instance, and the caller gets false, which is a
  // normal result and not an error.
  if (!other_instance_) return true;
  forwarded_.push_back(start);
  return false;
}
std::vector<std::string> FakeDesktop::preferred_ui_languages() {
  std::unique_lock lock(mutex_);
  // The return type has no room for an error, so a fault becomes an empty list and its message is
  // lost. The three queries below do the same with nullopt or Unknown.
  if (auto e = enter_locked(lock, "preferred_ui_languages", {})) return {};
  return languages_;
}
std::optional<std::filesystem::path> FakeDesktop::documents_folder() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "documents_folder", {})) return std::nullopt;
  return documents_;
}
std::optional<std::filesystem::path> FakeDesktop::executable_path() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "executable_path", {})) return std::nullopt;
  return executable_;
}
PackageKind FakeDesktop::package_kind() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "package_kind", {})) return PackageKind::Unknown;
  return package_kind_;
}
Result<> FakeDesktop::restart_process(const std::vector<std::string>& args) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "restart_process", {})) return std::unexpected(*e);
  // Only records the arguments and returns to the caller; the process is not restarted. A later
  // call overwrites the earlier arguments.
  restarted_with_ = args;
  return {};
}

}  // namespace quorel::platform::desktop
