// One /proc/<pid>/stat line: "pid (comm) state" and then numbers, one blank apart, the command
// being any bytes up to the line's last ")". The reader takes such a line whole or refuses it,
// and what it takes is what a plain split of the line says. The line sits at the very end of its
// own allocation, so a read past it is caught.

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz_check.hpp"
#include "quorel/platform/process.hpp"

namespace {

using quorel::fuzz::require;
using quorel::platform::process::LinuxStat;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits, with a minus sign for the signed fields.
bool integer_text(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::optional<std::uint64_t> unsigned_of(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// What the line holds when it has the kernel's form.
std::optional<LinuxStat> expected(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::size_t i = 0;
  while (i < line.size() && is_digit(line[i])) ++i;
  if (i == 0 || line.substr(i, 2) != " (") return std::nullopt;
  if (const auto pid = unsigned_of(line.substr(0, i)); !pid || *pid > UINT32_MAX)
    return std::nullopt;
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos || close < i + 1) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  std::vector<std::string_view> fields;
  while (!rest.empty()) {
    if (rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  for (std::size_t k = 1; k < fields.size(); ++k) {
    if (!integer_text(fields[k])) return std::nullopt;
  }
  const auto parent = unsigned_of(fields[1]);
  const auto user = unsigned_of(fields[11]);
  const auto kernel = unsigned_of(fields[12]);
  const auto start = unsigned_of(fields[19]);
  if (!parent || !user || !kernel || !start || *parent > UINT32_MAX) return std::nullopt;
  return LinuxStat{static_cast<std::uint32_t>(*parent), *start, *user, *kernel};
}

bool same(const LinuxStat& a, const LinuxStat& b) {
  return a.parent == b.parent && a.start_ticks == b.start_ticks && a.user_ticks == b.user_ticks &&
         a.kernel_ticks == b.kernel_ticks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const std::string_view line(copy.get(), size);

  const auto got = quorel::platform::process::parse_linux_stat(line);
  const auto want = expected(line);
  require(got.has_value() == want.has_value(), "a line is taken exactly when it is whole");
  if (got) require(same(*got, *want), "the fields taken are the line's");
  return 0;
}
