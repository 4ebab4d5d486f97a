#pragma once
// The machinery the stream kinds share: the state a handle shares with its thread, the start of a
// stream thread with its 5 s start report, the common thread frame with its restart scheme, and the
// stop of a thread. The kind-specific work (open the endpoint, move the audio, decide what fails a
// run) is a StreamKind.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/audio/context.hpp"
#include "quorel/audio/listener_slot.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/core/error_code.hpp"

namespace quorel::audio {

using core::ErrorCode;

inline constexpr base::Duration kStartReportTimeout = base::Duration::from_secs(5);
// The longest a stream thread sleeps between looks at its stop flag.
inline constexpr base::Duration kStopPoll = base::Duration::from_millis(20);
inline constexpr std::uint8_t kStartedByte = 255;

// The stream's own status byte: 0 starting, 1 running, 2 recovering, 3 + e failed for good with e.
inline constexpr std::uint8_t kStateStarting = 0;
inline constexpr std::uint8_t kStateRunning = 1;
inline constexpr std::uint8_t kStateRecovering = 2;
constexpr std::uint8_t failed_state(ErrorCode e) {
  return static_cast<std::uint8_t>(3 + core::to_byte(e));
}

// Shared by a stream's handle and its thread. Only the thread writes the counters and the status.
struct StreamShared {
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint8_t> status{kStateStarting};
  ListenerSlot data_listener;                   // capture streams
  std::atomic<std::uint64_t> device_queued{0};  // render: frames in the device after the last fill
  std::atomic<std::uint64_t> device_buffer{0};  // render: the device buffer of the latest client

  void add_dropped(std::uint64_t n) { dropped.fetch_add(n, std::memory_order_relaxed); }
  void set_status(std::uint8_t s) { status.store(s, std::memory_order_relaxed); }
};

// The owner's hold on a stream thread. Releasing it sets the stop flag and joins the thread
// (a panic of the thread is discarded).
class StreamThread {
 public:
  StreamThread(std::shared_ptr<std::atomic<bool>> stop, base::JoinHandle thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  StreamThread(StreamThread&&) noexcept = default;
  StreamThread& operator=(StreamThread&&) = delete;
  ~StreamThread();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  base::JoinHandle thread_;
};

// What a stream thread works with; owned by the thread.
struct StreamEnv {
  ContextRef ctx;
  std::string id;
  std::shared_ptr<StreamShared> shared;
  std::shared_ptr<const std::atomic<bool>> stop;

  bool stopping() const { return stop->load(std::memory_order_acquire); }
  base::Instant now() const { return ctx->clock->elapsed(); }
};

// ProcessEnded: what the stream records has gone away by itself (an application's process
// ended); the stream reopens at once and starts a fresh restart series.
enum class RunEnd : std::uint8_t { Stopped, Failed, ProcessEnded };

// The kind-specific part of a stream thread, made and used on that thread.
class StreamKind {
 public:
  virtual ~StreamKind() = default;
  // Opens and prepares the stream, up to the point where it counts as started. A failure has
  // released whatever it made.
  virtual std::expected<void, ErrorCode> open() = 0;
  // Starts and moves audio until the stop flag is seen or the run fails; releases the run's
  // objects before returning.
  virtual RunEnd run() = 0;
  // After the start report: a failed open with this code is looked at again after the delay
  // given, for ever and outside the restart series. None: the restart series handles it.
  virtual std::optional<base::Duration> look_again_after(ErrorCode) { return std::nullopt; }
  // Called once when the restart series gives up, after the failed status is set.
  virtual void gave_up() {}
};

using MakeStreamKind = std::function<std::unique_ptr<StreamKind>(StreamEnv&)>;

// A started stream, for its handle.
struct StartedStream {
  std::shared_ptr<StreamShared> shared;
  StreamThread thread;
};

// Starts the thread `thread_name` for the stream `key` and waits for its start report: up to 5 s
// for an abandoned thread of the same key to end first (device_unavailable if it does not), then up
// to 5 s for the report (device_unavailable, and the thread is set aside, if none comes).
std::expected<StartedStream, ErrorCode> start_stream(ContextRef ctx, std::string key,
                                                     std::string id, std::string thread_name,
                                                     MakeStreamKind make_kind);

// Sleeps until `until`, looking at the stop flag at least every 20 ms; false when it was set.
bool sleep_unless_stopped(const StreamEnv& env, base::Instant until);

}  // namespace quorel::audio
