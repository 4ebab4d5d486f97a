/*
 * Reads Linux processes through /proc and pidfds and answers in the platform's terms: file times,
 * UTF-16 paths and system error numbers. Opening a process takes a pidfd first and the stat line
 * second, then gives both to a handle that polls the pidfd to learn whether the process has ended.
 * A snapshot walks /proc once and then serves its entries from memory. Stat lines pass through one
 * strict parser, which gives nothing rather than a partial result.
 */
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "quorel/base/text.hpp"
#include "quorel/platform/process.hpp"

namespace quorel::platform::process {

namespace {

// File times count 100 ns intervals from 1601; the Unix epoch is this many of them later.
constexpr std::uint64_t kUnixEpochFileTime = 116'444'736'000'000'000ull;
constexpr std::uint64_t kFileTimePerSecond = 10'000'000ull;

// Reads to the end of the stream instead of asking for a size, because files under /proc commonly
// report a size of 0. A file that opens but is empty gives an empty string, not an absent one.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The whole text must be digits that fit 64 bits. from_chars takes no leading blank or sign for an
// unsigned value, and the end check refuses a tail, so "4x2", "-1" and "" all give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Decimal digits, with a minus sign for the signed fields.
bool integer_field(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Looked up once and kept for the life of the program. Without a readable btime line the answer is
// 0, so start times then count from the Unix epoch instead of failing.
std::uint64_t boot_time_seconds() {
  static const std::uint64_t boot = [] {
    const auto stat = read_small_file("/proc/stat");
    if (!stat) return std::uint64_t{0};
    std::istringstream lines(*stat);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("btime ", 0) == 0) return number(line.substr(6)).value_or(0);
    }
    return std::uint64_t{0};
  }();
  return boot;
}

std::uint64_t ticks_to_file_time(std::uint64_t ticks) {
  static const auto per_second = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  if (per_second == 0) return 0;
  // Whole seconds and the remainder are scaled apart, so that large counts do not overflow as
  // ticks * 10,000,000 would. At 100 ticks a second, 5555 ticks give 550,000,000 + 5,500,000 =
  // 555,500,000.
  return ticks / per_second * kFileTimePerSecond +
         ticks % per_second * kFileTimePerSecond / per_second;
}

// ESRCH and ENOENT, the usual signs of a process that is gone, take the last line together with
// every other error.
std::uint32_t error_of(int e) {
  if (e == EACCES || e == EPERM) return kErrorAccessDenied;
  return kErrorInvalidParameter;
}

// Owns the pidfd and closes it when destroyed; a copy would close the same descriptor twice, so
// copying is deleted.
class LinuxHandle final : public ProcessHandle {
 public:
  LinuxHandle(int pidfd, ProcessId pid, LinuxStat stat) : fd_(pidfd), pid_(pid), stat_(stat) {}
  ~LinuxHandle() override { ::close(fd_); }
  LinuxHandle(const LinuxHandle&) = delete;
  LinuxHandle& operator=(const LinuxHandle&) = delete;

  WaitResult wait_zero() override {
    // A pidfd turns readable once its process has ended, and the timeout of 0 makes poll answer at
    // once.
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0) return WaitResult::Failed;
    return n > 0 ? WaitResult::Signaled : WaitResult::TimedOut;
  }

  Result<std::u16string> query_full_image_name(std::uint32_t, std::uint32_t capacity) override {
    // The path must be read before the wait. TimedOut afterwards shows that the id belonged to
    // this process during the whole read; a wait done first would leave time for the process to
    // end and its id to pass to another.
    auto path = linux_exe_path(pid_);
    // Read while the process still runs, so the id still names it.
    if (!path || wait_zero() != WaitResult::TimedOut) {
      return std::unexpected(path ? kErrorInvalidParameter : error_of(errno));
    }
    std::u16string wide = base::utf8_to_utf16_lossy(*path);
    // An equal size is refused too, since the capacity includes the end mark: 7 units need a
    // capacity of 8.
    if (wide.size() >= capacity) return std::unexpected(kErrorInsufficientBuffer);
    return wide;
  }

  // Computed from the stat taken at opening, so kernel and user times do not grow on later calls,
  // and exit stays 0.
  Result<ProcessTimes> get_times() override {
    ProcessTimes t;
    t.creation = kUnixEpochFileTime + boot_time_seconds() * kFileTimePerSecond +
                 ticks_to_file_time(stat_.start_ticks);
    t.kernel = ticks_to_file_time(stat_.kernel_ticks);
    t.user = ticks_to_file_time(stat_.user_ticks);
    return t;
  }

 private:
  int fd_;
  ProcessId pid_;
  LinuxStat stat_;  // read when opened: the start time names this process for good
};

class LinuxSnapshot final : public ProcessSnapshot {
 public:
  explicit LinuxSnapshot(std::vector<ProcessEntry> entries) : entries_(std::move(entries)) {}
  Result<ProcessEntry> first() override {
    at_ = 0;
    return next();
  }
  Result<ProcessEntry> next() override {
    if (at_ >= entries_.size()) return std::unexpected(kErrorNoMoreFiles);
    return entries_[at_++];
  }

 private:
  std::vector<ProcessEntry> entries_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<LinuxStat> parse_linux_stat(std::string_view line) {
  // The kernel's form, whole: "pid (comm) S n n ...", one blank apart, one final line feed at
  // most. The command is any bytes up to the last ")", so only what follows it is split.
  if (line.ends_with('\n')) line.remove_suffix(1);
  const std::size_t open = line.find(" (");
  const std::size_t close = line.rfind(')');
  // An empty command is accepted: in "42 ()" open is 2 and close is 4, just open + 2. A last ")"
  // that stands before the " (" is refused.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
    return std::nullopt;
  }
  if (const auto pid = number(line.substr(0, open)); !pid || *pid > UINT32_MAX) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty()) {
    if (rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    // Two blanks in a row, or one at the end of the line, yield an empty field here, which the
    // checks after the loop refuse.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // fields[0] is the state (the line's third field): the line's field k is fields[k - 3].
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  if (!std::all_of(fields.begin() + 1, fields.end(), integer_field)) return std::nullopt;
  // These are the line's fields 4, 14, 15 and 22. number() refuses the minus sign that
  // integer_field lets through, so a negative value in one of them fails the line.
  const auto parent = number(fields[1]);
  const auto user = number(fields[11]);
  const auto kernel = number(fields[12]);
  const auto start = number(fields[19]);
  if (!parent || !user || !kernel || !start || *parent > UINT32_MAX) return std::nullopt;
  return LinuxStat{static_cast<ProcessId>(*parent), *start, *user, *kernel};
}

std::optional<LinuxStat> read_linux_stat(ProcessId pid) {
  const auto line = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!line) return std::nullopt;
  return parse_linux_stat(*line);
}

std::optional<std::string> linux_exe_path(ProcessId pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without reporting an error, so a full buffer may hold a shortened
  // path and counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

Result<std::unique_ptr<ProcessHandle>> LinuxProcesses::open_process(std::uint32_t, bool,
                                                                    ProcessId pid) {
  if (pid == 0) return std::unexpected(kErrorInvalidParameter);
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return std::unexpected(error_of(errno));
  auto stat = read_linux_stat(pid);
  if (!stat) {
    ::close(static_cast<int>(fd));
    return std::unexpected(kErrorInvalidParameter);
  }
  // From here the handle owns the descriptor, so the early return below closes it through the
  // destructor.
  auto handle = std::make_unique<LinuxHandle>(static_cast<int>(fd), pid, *stat);
  // Read after the pidfd: when the process still runs, the stat is its own, not a successor's.
  if (handle->wait_zero() == WaitResult::Failed) return std::unexpected(kErrorInvalidParameter);
  return handle;
}

Result<std::unique_ptr<ProcessSnapshot>> LinuxProcesses::create_snapshot(std::uint32_t, ProcessId) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::unexpected(error_of(errno));
  std::vector<ProcessEntry> entries;
  while (const dirent* e = ::readdir(dir)) {
    // Passes over entries that are not processes, such as "self" and "..", because they are not
    // whole numbers.
    const auto pid = number(e->d_name);
    if (!pid || *pid == 0 || *pid > UINT32_MAX) continue;
    const auto stat = read_linux_stat(static_cast<ProcessId>(*pid));
    if (!stat) continue;  // ended meanwhile
    entries.push_back({static_cast<ProcessId>(*pid), stat->parent});
  }
  ::closedir(dir);
  return std::make_unique<LinuxSnapshot>(std::move(entries));
}

ProcessId LinuxProcesses::current_process_id() { return static_cast<ProcessId>(::getpid()); }

Result<std::u16string> LinuxProcesses::module_file_name(std::uint32_t capacity) {
  const auto path = linux_exe_path(current_process_id());
  if (!path) return std::unexpected(error_of(errno));
  std::u16string wide = base::utf8_to_utf16_lossy(*path);
  if (wide.size() >= capacity) return std::unexpected(kErrorInsufficientBuffer);
  return wide;
}

}  // namespace quorel::platform::process
