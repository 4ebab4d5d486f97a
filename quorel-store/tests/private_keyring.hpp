#pragma once
// A private D-Bus session with a keyring daemon of its own, in a scratch folder, so a test of the
// Secret Service never touches the user's own keyring. Start it before anything in the process
// talks to the session bus: it points this process's DBUS_SESSION_BUS_ADDRESS at the private bus.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace quorel::store::testing {

class PrivateKeyring {
 public:
  PrivateKeyring() = default;
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  ~PrivateKeyring() { stop(); }

  // Empty when the session runs; else why it could not be started.
  std::string start() {
    char scratch[] = "/tmp/quorel-keyring-XXXXXX";
    if (::mkdtemp(scratch) == nullptr) return "no scratch folder";
    folder_ = scratch;
    const std::string runtime = folder_ + "/run";
    if (::mkdir(runtime.c_str(), 0700) != 0) return "no runtime folder";
    env_ = {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + runtime, "XDG_DATA_HOME=" + folder_ + "/data",
            "XDG_CONFIG_HOME=" + folder_ + "/config", "XDG_CACHE_HOME=" + folder_ + "/cache"};
    if (const char* path = ::getenv("PATH")) env_.push_back(std::string("PATH=") + path);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, -1,
                            out[1]);
    ::close(out[1]);
    if (bus < 0) {
      ::close(out[0]);
      return "dbus-daemon could not be started";
    }
    bus_pid_ = bus;
    std::string address = read_line(out[0]);
    ::close(out[0]);
    if (address.empty()) return "dbus-daemon gave no address";
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

    // The launcher returns once the daemon serves the unlocked login keyring; the daemon itself
    // ends when the bus goes away.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return "no pipe";
    const pid_t keyring = spawn(
        {"gnome-keyring-daemon", "--daemonize", "--unlock", "--components=secrets"}, in[0], -1);
    ::close(in[0]);
    if (keyring < 0) {
      ::close(in[1]);
      return "gnome-keyring-daemon could not be started";
    }
    const std::string password = "quorel-test";
    (void)!::write(in[1], password.data(), password.size());
    ::close(in[1]);
    int status = 0;
    while (::waitpid(keyring, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "gnome-keyring-daemon failed";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return {};
  }

  void stop() {
    if (bus_pid_ > 0) {
      ::kill(bus_pid_, SIGTERM);
      int status = 0;
      while (::waitpid(bus_pid_, &status, 0) < 0 && errno == EINTR) {
      }
      bus_pid_ = -1;
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
    }
  }

 private:
  // Starts `argv` with the private environment; `in` and `out` (or -1: /dev/null) become its
  // standard input and output.
  pid_t spawn(std::vector<std::string> argv, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
      posix_spawn_file_actions_adddup2(&actions, in, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  static std::string read_line(int fd) {
    std::string line;
    char c;
    for (;;) {
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') return line;
      line.push_back(c);
    }
  }

  std::string folder_;
  std::vector<std::string> env_;
  pid_t bus_pid_ = -1;
};

}  // namespace quorel::store::testing
