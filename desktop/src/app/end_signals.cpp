#include "quorel/desktop/app/end_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "quorel/base/log.hpp"

namespace quorel::desktop {

namespace {

constexpr std::string_view kSignalsTarget = "quorel_desktop::signals";
constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};
// Written by the destructor: no signal has number 0.
constexpr unsigned char kStopByte = 0;

// The write end for the handler; -1 while no watcher runs.
std::atomic<int> g_write_fd{-1};

extern "C" void on_end_signal(int signal) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a quit: the byte may go.
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct EndSignals::Pipe {
  int read_fd = -1;
  int write_fd = -1;
  std::array<struct sigaction, kEndSignals.size()> former{};
  std::size_t installed = 0;

  // The handler's end goes back only when it is this watcher's.
  void release_write_end() {
    int mine = write_fd;
    if (mine >= 0) g_write_fd.compare_exchange_strong(mine, -1);
  }

  ~Pipe() {
    for (std::size_t i = 0; i < installed; ++i) ::sigaction(kEndSignals[i], &former[i], nullptr);
    release_write_end();
    if (read_fd >= 0) ::close(read_fd);
    if (write_fd >= 0) ::close(write_fd);
  }
};

std::unique_ptr<EndSignals> EndSignals::start(Handler on_signal) {
  auto pipe = std::make_unique<Pipe>();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    base::log::warn(kSignalsTarget, "signals: no pipe: {}", std::strerror(errno));
    return nullptr;
  }
  pipe->read_fd = fds[0];
  pipe->write_fd = fds[1];
  int expected = -1;
  if (!g_write_fd.compare_exchange_strong(expected, pipe->write_fd)) {
    base::log::warn(kSignalsTarget, "signals: already watched");
    pipe->write_fd = -1;
    ::close(fds[1]);
    return nullptr;
  }
  for (const int s : kEndSignals) {
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    ::sigemptyset(&action.sa_mask);
    // Other threads' calls go on after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(s, &action, &pipe->former[pipe->installed]) != 0) {
      base::log::warn(kSignalsTarget, "signals: no handler for {}: {}", signal_name(s),
                      std::strerror(errno));
      return nullptr;
    }
    ++pipe->installed;
  }
  const int read_fd = pipe->read_fd;
  auto thread = base::spawn("quorel-signals", base::kStack2MiB,
                            [read_fd, on_signal = std::move(on_signal)] {
                              for (;;) {
                                pollfd p{read_fd, POLLIN, 0};
                                if (::poll(&p, 1, -1) < 0) {
                                  if (errno == EINTR) continue;
                                  return;
                                }
                                unsigned char byte = kStopByte;
                                const ssize_t n = ::read(read_fd, &byte, 1);
                                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                                if (n <= 0 || byte == kStopByte) return;
                                on_signal(byte);
                              }
                            });
  if (!thread) {
    base::log::warn(kSignalsTarget, "signals: no thread: {}",
                    std::strerror(thread.error().error_number));
    return nullptr;
  }
  std::unique_ptr<EndSignals> out(new EndSignals(std::move(pipe)));
  out->thread_ = std::move(*thread);
  return out;
}

EndSignals::EndSignals(std::unique_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}

EndSignals::~EndSignals() {
  // The handlers go first, so that no signal writes after the stop byte.
  for (std::size_t i = 0; i < pipe_->installed; ++i) {
    ::sigaction(kEndSignals[i], &pipe_->former[i], nullptr);
  }
  pipe_->installed = 0;
  pipe_->release_write_end();
  // Blocking for this one write: the stop must get through a full pipe.
  ::fcntl(pipe_->write_fd, F_SETFL, 0);
  (void)!::write(pipe_->write_fd, &kStopByte, 1);
  thread_.join();
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace quorel::desktop
