#include "quorel/store/local_calendar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "quorel/base/panic.hpp"

namespace quorel::store {
namespace {

SystemDate g_reported;
SystemDate reported() { return g_reported; }

TEST(LocalCalendar, GivesTheReportedDate) {
  LocalCalendar calendar(&reported);
  g_reported = {2024, 2, 29};
  EXPECT_EQ(calendar.today(), (core::LocalDate{2024, 2, 29}));
  g_reported = {2026, 12, 31};
  EXPECT_EQ(calendar.today(), (core::LocalDate{2026, 12, 31}));
}

TEST(LocalCalendar, AnImpossibleDateIsAFault) {
  LocalCalendar calendar(&reported);
  const auto quiet = base::set_panic_hook([](const base::PanicInfo&) {});
  for (const SystemDate d : {SystemDate{2023, 2, 29}, SystemDate{2024, 13, 1},
                             SystemDate{2024, 4, 31}, SystemDate{2024, 1, 0},
                             SystemDate{2024, 257, 1}, SystemDate{2024, 1, 257}}) {
    g_reported = d;
    try {
      (void)calendar.today();
      ADD_FAILURE() << d.year << "-" << d.month << "-" << d.day;
    } catch (const base::Panic& p) {
      EXPECT_STREQ(p.what(),
                   "internal error: entered unreachable code: Windows reports a valid date");
    }
  }
  base::set_panic_hook(quiet);
}

TEST(LocalCalendar, FollowsTheLocalTimeZoneAsItChanges) {
  // Each test runs in a process of its own, so the time zone set here stays here. The zone is
  // changed under the calendar, as the system does it, without telling the C library.
  // 2024-02-29T22:30:00Z: already the first of March, two hours east of UTC.
  constexpr std::time_t kMoment = 1'709'245'800;
  ::setenv("TZ", "UTC0", 1);
  EXPECT_EQ(local_date_at(kMoment).day, 29);
  ::setenv("TZ", "EET-2", 1);  // no summer time
  const SystemDate local = local_date_at(kMoment);
  EXPECT_EQ(local.year, 2024);
  EXPECT_EQ(local.month, 3);
  EXPECT_EQ(local.day, 1);
  ::setenv("TZ", "UTC0", 1);
  EXPECT_EQ(local_date_at(kMoment).day, 29);

  // The real source gives a real date.
  const core::LocalDate today = LocalCalendar().today();
  EXPECT_GE(today.year, 2024);
}

}  // namespace
}  // namespace quorel::store
