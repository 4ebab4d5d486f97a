#pragma once
// Today's date in the system's local time zone.

#include <cstdint>
#include <ctime>

#include "quorel/core/services/store.hpp"

namespace quorel::store {

// The date fields of the system's local time, as the system reports them.
struct SystemDate {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
};

// The local date at a moment of the system clock (the time zone as the C library sees it).
SystemDate local_date_at(std::time_t moment);
// The local date now.
SystemDate local_date_now();

class LocalCalendar final : public core::LocalCalendar {
 public:
  using Source = SystemDate (*)();
  explicit LocalCalendar(Source source = &local_date_now) : source_(source) {}

  // Reads the local time anew on every call. A date the system should never report is a fault
  // (a panic).
  core::LocalDate today() override;

 private:
  Source source_;
};

}  // namespace quorel::store
