#pragma once
// The application's state objects: the `Shell` the commands share, the `RunningEngine` that
// shutdown releases, and the small mutex-guarded values registered at start. Every guarded
// operation takes its lock for one read or write and never calls out while holding it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorel/base/channel.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/core/engine/thread.hpp"
#include "quorel/desktop/commands/command_error.hpp"
#include "quorel/gemini/runtime.hpp"

namespace quorel::desktop {

// A value behind its own mutex.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    T old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
    }
  }
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  // Runs `f` on the value under the lock; `f` must not call out.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The windows that want levels and envelopes. The engine produces levels only while the set is
// not empty: it is told when the set goes from empty to one label and back.
class LevelsSubscribers {
 public:
  explicit LevelsSubscribers(base::Sender<core::EngineCommand> commands);
  // When the engine is gone: engine_stopped, and the set keeps the change.
  std::expected<void, CommandError> add(std::string_view label);
  std::expected<void, CommandError> remove(std::string_view label);
  std::vector<std::string> labels() const;
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  base::Sender<core::EngineCommand> commands_;
  std::set<std::string, std::less<>> labels_;
};

// The label of the window that last set the engine mode.
class ModeOwner {
 public:
  void set(std::optional<std::string> label);
  // Clears the label when it equals `label` byte for byte: true then.
  bool release_if(std::string_view label);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> label_;
};

struct KeyVersion {
  std::uint64_t changes = 0;
  std::uint64_t stores = 0;
  friend bool operator==(const KeyVersion&, const KeyVersion&) = default;
};

// One counter pair per key slot (Free first, Paid second), under one mutex.
class KeySlotVersions {
 public:
  KeyVersion get(core::KeySlot slot) const;
  // Runs `f` on the slot's counters under the lock.
  template <class F>
  auto with(core::KeySlot slot, F&& f) {
    std::lock_guard lock(mutex_);
    return f(versions_[static_cast<std::size_t>(slot)]);
  }

 private:
  mutable std::mutex mutex_;
  KeyVersion versions_[2];
};

// The last saved recording (in memory only) and the flag that makes saves and discards exclusive.
struct RecordingSaveState {
  Guarded<std::optional<std::filesystem::path>> last_saved;
  std::atomic<bool> saving{false};
};

// What the commands share. Copies share every part.
class Shell {
 public:
  Shell(base::Sender<core::EngineCommand> commands, std::shared_ptr<core::SharedSnapshot> snapshot);

  base::Sender<core::EngineCommand> commands;
  std::shared_ptr<core::SharedSnapshot> snapshot;
  std::shared_ptr<LevelsSubscribers> levels;
  std::shared_ptr<ModeOwner> mode_owner = std::make_shared<ModeOwner>();
  std::shared_ptr<KeySlotVersions> key_versions = std::make_shared<KeySlotVersions>();
  std::shared_ptr<RecordingSaveState> recording_save = std::make_shared<RecordingSaveState>();
  std::shared_ptr<std::atomic<bool>> update_installing = std::make_shared<std::atomic<bool>>(false);
};

// True for the commands that start translation or the voice trial: SetTranslationEnabled with
// true, ToggleTranslation whatever translation's state, SetMode with tryVoice.
bool is_start_request(const core::EngineCommand& command);

// Refuses a start request with update_busy while an update installs (the command is dropped
// unsent); otherwise sends it. The engine gone: engine_stopped, the command dropped (key bytes
// overwritten).
std::expected<void, CommandError> send_unless_update_busy(Shell& shell,
                                                          core::EngineCommand command);

// The running engine, from the set-up hook until shutdown takes it, once.
class RunningEngine {
 public:
  // Members go in the reverse of their order: the engine first, then the bridge (which ends
  // when the engine's event channel closes), the client runtime last.
  struct Record {
    std::unique_ptr<gemini::ClientRuntime> runtime;
    base::JoinHandle bridge{};
    std::unique_ptr<core::EngineHandle> engine;
  };

  explicit RunningEngine(Record record);
  // Takes the record out under the mutex (none after the first call).
  std::optional<Record> take();

 private:
  std::mutex mutex_;
  std::optional<Record> record_;
};

// Releases a taken record, outside any lock: the engine (Shutdown, then the join of
// "quorel-engine"), then the bridge's join (a panic it ended with is dropped), then the client
// runtime.
void release_running_engine(RunningEngine::Record record);

// ---- registered at start ----

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPoint&, const PhysicalPoint&) = default;
};

struct SettingsRequests {
  Guarded<std::optional<std::string>> section;
  // Replaces a request nobody took.
  void request(std::string_view name) { section.set(std::string(name)); }
};

struct BubblePosition {
  Guarded<std::optional<PhysicalPoint>> position;
};

struct BubbleLiftState {
  std::optional<PhysicalPoint> anchor;
  std::int32_t lift = 0;
  std::int32_t shift_x = 0;
  std::int32_t shift_y = 0;
  std::uint8_t origin = 0;
  friend bool operator==(const BubbleLiftState&, const BubbleLiftState&) = default;
};
struct BubbleLift {
  Guarded<BubbleLiftState> state;
};

struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  friend bool operator==(const Placement&, const Placement&) = default;
};
struct MainPlacement {
  Guarded<std::optional<Placement>> placement;
};

struct MainFitState {
  double fitted_height = 0;  // logical
  double user_height = 0;    // logical
  std::int32_t left = 0;
  std::int32_t fitted_top = 0;
  std::int32_t user_top = 0;
  friend bool operator==(const MainFitState&, const MainFitState&) = default;
};
struct MainFit {
  Guarded<std::optional<MainFitState>> fit;
  Guarded<std::optional<double>> pending_height;
};

struct StartRefusal {
  std::optional<std::string_view> code;  // a static error code name
  std::optional<base::Instant> deadline;
};
struct StartRefusals {
  Guarded<StartRefusal> refusal;
};

class OnboardingSession {
 public:
  static constexpr std::uint8_t kUnfinished = 0;
  static constexpr std::uint8_t kPostponed = 1;
  static constexpr std::uint8_t kReplayed = 2;
  // True stores unfinished, false replayed.
  void set_done(bool done) { mark_.store(done ? kUnfinished : kReplayed); }
  void set_mark(std::uint8_t mark) { mark_.store(mark); }
  std::uint8_t mark() const { return mark_.load(); }

 private:
  std::atomic<std::uint8_t> mark_{kUnfinished};
};

}  // namespace quorel::desktop
