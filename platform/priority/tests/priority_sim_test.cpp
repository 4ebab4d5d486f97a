/*
 * Walks one simulator through a registration and its revert, then a refused registration and a
 * refused class change, checking the answers, the state left behind and the recorded calls.
 */
#include "quorel/platform/priority.hpp"

#include <gtest/gtest.h>

namespace quorel::platform {
namespace {

TEST(SimPriorityTest, RecordsAndRefuses) {
  SimPriority p(kIdlePriorityClass);
  const auto ok = p.set_mm_thread_characteristics(u"Pro Audio");
  EXPECT_NE(ok.handle, 0u);
  EXPECT_EQ(p.open_registrations(), 1);
  EXPECT_FALSE(p.revert_mm_thread_characteristics(ok.handle));
  EXPECT_EQ(p.open_registrations(), 0);

  p.refuse_registration(5, /*invalid_handle=*/true);
  const auto refused = p.set_mm_thread_characteristics(u"Pro Audio");
  EXPECT_EQ(refused.handle, kInvalidTaskHandle);
  EXPECT_EQ(refused.last_error, 5u);

  p.refuse_class_change(5);
  EXPECT_EQ(p.set_priority_class(kNormalPriorityClass), 5u);
  EXPECT_EQ(p.priority_class(), kIdlePriorityClass);
  // Two registrations, one revert and one class change make four; the simulator's own getters add
  // none.
  ASSERT_EQ(p.calls().size(), 4u);
  EXPECT_EQ(p.calls()[3].what, "set_class");
}

}  // namespace
}  // namespace quorel::platform
