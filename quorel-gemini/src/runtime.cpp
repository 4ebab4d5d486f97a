#include "quorel/gemini/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <optional>

#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/gemini/session_task.hpp"

namespace quorel::gemini {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kThreadName = "quorel-client";
// Key reads and REST calls are few; the bound only keeps a stuck store from piling up threads.
constexpr std::size_t kMaxBlockingThreads = 64;
constexpr base::Duration kBlockingKeepAlive = base::Duration::from_secs(10);

// The tasks that run, each held until it ends.
class TaskRegistry final : public TaskOwner {
 public:
  void keep(std::uint64_t id, std::shared_ptr<void> task) override {
    std::lock_guard lock(mutex_);
    if (accepting_) tasks_.emplace(id, std::move(task));
  }
  void release(std::uint64_t id) override {
    std::shared_ptr<void> dropped;  // may be the last reference: released outside the lock
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    dropped = std::move(it->second);
    tasks_.erase(it);
  }
  bool accepting() const {
    std::lock_guard lock(mutex_);
    return accepting_;
  }
  void stop_accepting() {
    std::lock_guard lock(mutex_);
    accepting_ = false;
  }
  void drop_all() {
    std::map<std::uint64_t, std::shared_ptr<void>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }

 private:
  mutable std::mutex mutex_;
  bool accepting_ = true;
  std::map<std::uint64_t, std::shared_ptr<void>> tasks_;
};

}  // namespace

// ---- ClientRuntime
// ---------------------------------------------------------------------------------

struct ClientRuntime::Core {
  explicit Core(Options& options)
      : work(asio::make_work_guard(io)),
        blocking(std::make_shared<BlockingPool>(std::string(kThreadName), kMaxBlockingThreads,
                                                kBlockingKeepAlive, "quorel_gemini::runtime",
                                                "gemini: blocking thread could not start")),
        timers(std::make_shared<ClockTimers>(options.clock ? options.clock : base::system_clock())),
        transport(std::make_shared<const WebsocketTransport>(timers, options.tls)),
        registry(std::make_shared<TaskRegistry>()) {}

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::shared_ptr<BlockingPool> blocking;
  std::shared_ptr<ClockTimers> timers;
  std::shared_ptr<const WebsocketTransport> transport;
  std::shared_ptr<TaskRegistry> registry;
  std::vector<base::JoinHandle> workers;
  std::mutex shutdown_mutex;
  bool shut_down = false;

  void run_worker() {
    // A handler that faults is reported once; the worker goes on with the others.
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        base::report_caught(std::current_exception(), std::source_location::current());
      }
    }
  }
};

ClientRuntime::ClientRuntime(Options options) : core_(std::make_shared<Core>(options)) {
  const std::size_t workers = std::max<std::size_t>(options.workers, 1);
  for (std::size_t i = 0; i < workers; ++i) {
    auto thread = base::spawn(std::string(kThreadName), base::kStack2MiB,
                              [core = core_.get()] { core->run_worker(); });
    base::check(thread.has_value(), "a client worker thread could not start");
    core_->workers.push_back(std::move(*thread));
  }
}

ClientRuntime::~ClientRuntime() { shutdown(); }

boost::asio::any_io_executor ClientRuntime::executor() const { return core_->io.get_executor(); }

bool ClientRuntime::spawn_blocking(BlockingPool::Job job) const {
  return core_->blocking->spawn(std::move(job));
}

const std::shared_ptr<ClockTimers>& ClientRuntime::timers() const { return core_->timers; }

SessionSpawner ClientRuntime::session_spawner() const {
  const SessionContext context{core_->io.get_executor(), core_->blocking, core_->timers,
                               core_->transport};
  return [context, registry = core_->registry](SessionTaskInputs inputs) {
    if (!registry->accepting()) return;
    run_live_session(std::move(inputs), context, registry);
  };
}

void ClientRuntime::shutdown() {
  Core& c = *core_;
  std::lock_guard lock(c.shutdown_mutex);
  if (c.shut_down) return;
  c.shut_down = true;
  c.registry->stop_accepting();
  c.work.reset();
  c.io.stop();
  for (auto& w : c.workers) w.join();
  c.workers.clear();
  // Key jobs still running post their results to the stopped context, which keeps them unrun.
  c.blocking->shutdown();
  c.timers->stop();
  // Tasks waiting on nothing but a wake-up go now; those with work queued in the context go
  // with it.
  c.registry->drop_all();
}

}  // namespace quorel::gemini
