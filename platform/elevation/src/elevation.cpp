/*
 * Starts a program from an open descriptor in a forked child and later turns its wait status into
 * a result. The start returns only once the child's exec has succeeded or its error has come back
 * through a pipe. The process id is the only link between the start and the wait.
 */
#include "quorel/platform/elevation.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quorel::platform::elevation {

StartResult LinuxElevation::start(const StartRequest& request) {
  // Everything the child needs is made before the fork: after it only async-signal-safe calls.
  std::vector<std::string> args;
  args.push_back(request.program.string());
  args.insert(args.end(), request.arguments.begin(), request.arguments.end());
  // Points into the strings of args, so args must not grow from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string folder = request.folder.string();

  // The child reports a failed start through a pipe that its exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return StartFailed{static_cast<std::uint32_t>(errno)};
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return StartFailed{static_cast<std::uint32_t>(err)};
  }
  if (pid == 0) {
    ::close(report[0]);
    int err = 0;
    if (::chdir(folder.c_str()) != 0) {
      err = errno;
    } else {
      ::syscall(SYS_execveat, request.program_fd, "", argv.data(), environ, AT_EMPTY_PATH);
      err = errno;
    }
    [[maybe_unused]] const auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A successful exec closes the child's write end and the read returns 0; a full int is the errno
  // of chdir or execveat.
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status;
    // Collects the failed child so that it does not stay a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return StartFailed{static_cast<std::uint32_t>(err)};
  }
  return Process{pid};
}

WaitResult LinuxElevation::wait(Process process) {
  int status = 0;
  // A successful waitpid reaps the child, so its status can be collected once.
  while (::waitpid(process.id, &status, 0) < 0) {
    if (errno != EINTR) return WaitFailed{};
  }
  if (WIFEXITED(status)) return Exited{static_cast<std::uint32_t>(WEXITSTATUS(status))};
  // Signal 9 becomes 137.
  if (WIFSIGNALED(status)) return Exited{128u + static_cast<std::uint32_t>(WTERMSIG(status))};
  return ExitCodeUnknown{};
}

}  // namespace quorel::platform::elevation
