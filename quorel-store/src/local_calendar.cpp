#include "quorel/store/local_calendar.hpp"

#include <chrono>

#include "quorel/base/panic.hpp"

namespace quorel::store {

SystemDate local_date_at(std::time_t moment) {
  // localtime_r keeps the zone it found first; tzset looks again (at TZ, or at the system's zone
  // file when TZ is unset, which it rereads only when the file changed).
  ::tzset();
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) return {};
  return {static_cast<std::uint16_t>(local.tm_year + 1900),
          static_cast<std::uint16_t>(local.tm_mon + 1), static_cast<std::uint16_t>(local.tm_mday)};
}

SystemDate local_date_now() {
  return local_date_at(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

core::LocalDate LocalCalendar::today() {
  const SystemDate d = source_();
  if (d.month < 256 && d.day < 256) {
    if (auto date = core::is_valid_date(d.year, static_cast<std::uint8_t>(d.month),
                                        static_cast<std::uint8_t>(d.day))) {
      return *date;
    }
  }
  base::panic("internal error: entered unreachable code: Windows reports a valid date");
}

}  // namespace quorel::store
