#pragma once
// The state objects of the two windows, each behind its own mutex, held only to copy a value in
// or out: where the main window was (MainPlacement), its last content fit and a fit put off
// (MainFit), where the user left the bubble (BubblePosition) and how the bubble's last fit placed
// it (BubbleLift).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorel/desktop/shell/geometry.hpp"

namespace quorel::desktop {

// One value under one mutex.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct MainPlacement : Guarded<std::optional<Placement>> {};
struct BubblePosition : Guarded<std::optional<Point>> {};

struct BubbleLift : Guarded<BubbleLiftState> {
  void reset() { set({}); }
};

// Two parts with a mutex each; never locked together.
struct MainFit {
  Guarded<std::optional<MainFitState>> state;
  Guarded<std::optional<double>> pending;
  void reset() {
    state.set(std::nullopt);
    pending.set(std::nullopt);
  }
};

}  // namespace quorel::desktop

namespace quorel::desktop {

// The settings section the main page should open at, until the page takes it.
struct SettingsRequests : Guarded<std::optional<std::string>> {
  void request(std::string_view section) { set(std::string(section)); }
};

}  // namespace quorel::desktop
