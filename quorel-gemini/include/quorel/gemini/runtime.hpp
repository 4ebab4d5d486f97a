#pragma once
// The service client's asynchronous runtime: an io_context run by the "quorel-client" worker
// threads, where the live session tasks run, and a separate pool for blocking work (key reads,
// REST calls) that grows on demand. The runtime also owns the deadlines of its tasks and the
// websocket transport they connect with.

#include <boost/asio/any_io_executor.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorel/base/blocking_pool.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/gemini/clock_timers.hpp"
#include "quorel/gemini/connector.hpp"
#include "quorel/gemini/transport.hpp"

namespace quorel::gemini {

using BlockingPool = base::BlockingPool;

class ClientRuntime {
 public:
  struct Options {
    std::size_t workers = 2;
    // The clock of every deadline of the runtime's tasks; null: the system clock.
    std::shared_ptr<const base::Clock> clock;
    // TLS settings of the live websocket; null: `live_tls_settings()`. Tests add their root here.
    std::shared_ptr<TlsSettings> tls;
  };

  explicit ClientRuntime(Options options);
  // Shuts down.
  ~ClientRuntime();
  ClientRuntime(const ClientRuntime&) = delete;
  ClientRuntime& operator=(const ClientRuntime&) = delete;

  boost::asio::any_io_executor executor() const;
  // Blocking work, off the workers. False once shut down.
  bool spawn_blocking(BlockingPool::Job job) const;
  const std::shared_ptr<ClockTimers>& timers() const;

  // What the live connector spawns its session tasks with. After the shutdown a spawn is
  // dropped: the session never connects and queues nothing.
  SessionSpawner session_spawner() const;

  // Stops the workers, lets the blocking jobs finish, and drops the tasks still running: they
  // queue no `Ended`. Idempotent; not from a thread of the runtime.
  void shutdown();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorel::gemini
