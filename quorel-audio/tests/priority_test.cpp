/*
 * Runs the priority code against a simulated platform that records its calls and can refuse them.
 * Results are judged by the simulator's final state and by the captured log. That log is shared by
 * the tests, so each empties it before acting and then sees only its own lines.
 */
#include "quorel/audio/priority.hpp"

#include "audio_world.hpp"

namespace quorel::audio::testing {
namespace {

using platform::SimPriority;

TEST(PriorityTest, RegistrationRevertsOnReleaseAndARefusalIsLoggedNotReverted) {
  LogCapture::get().take();
  auto p = std::make_shared<SimPriority>();
  {
    ProAudioRegistration r = register_pro_audio(p);
    EXPECT_TRUE(r.registered());
    EXPECT_EQ(p->open_registrations(), 1);
  }
  // Leaving the block destroyed `r`, which gave the registration back.
  EXPECT_EQ(p->open_registrations(), 0);

  // Error 5 is the low word of the 0x80070005 expected in the log line.
  p->refuse_registration(platform::SystemError(5).value(), /*invalid_handle=*/true);
  {
    ProAudioRegistration r = register_pro_audio(p);
    EXPECT_FALSE(r.registered());
  }
  const auto calls = p->calls();
  EXPECT_EQ(calls.back().what, "set_mm");  // no revert after the refusal
  const auto lines = LogCapture::get().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::log::Level::Warn);
  EXPECT_EQ(lines[0].target, "quorel_audio_win::priority");
  EXPECT_EQ(lines[0].message, "audio: thread priority refused (0x80070005)");
}

TEST(PriorityTest, LowClassesAreRaisedOthersKeptAndThrottlingAlwaysAskedFor) {
  const struct {
    std::uint32_t start;
    std::uint32_t end;
    bool raised;
  } cases[] = {
      {platform::kIdlePriorityClass, platform::kNormalPriorityClass, true},
      {platform::kBelowNormalPriorityClass, platform::kNormalPriorityClass, true},
      {platform::kNormalPriorityClass, platform::kNormalPriorityClass, false},
      {platform::kHighPriorityClass, platform::kHighPriorityClass, false},
  };
  for (const auto& c : cases) {
    // Emptied per case, or an earlier "raised" message would fail the cases that expect silence.
    LogCapture::get().take();
    SimPriority p(c.start);
    raise_process_priority(p);
    EXPECT_EQ(p.priority_class(), c.end);
    // Checked for every start class, so the throttling request cannot depend on whether the class
    // was raised.
    EXPECT_EQ(p.throttling(), (platform::PowerThrottlingState{1, 5, 0}));
    const auto messages = LogCapture::get().messages();
    if (c.raised) {
      EXPECT_EQ(messages, std::vector<std::string>{"process priority raised to normal"});
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST(PriorityTest, RefusedClassChangeStillOptsOutOfThrottling) {
  LogCapture::get().take();
  SimPriority p(platform::kIdlePriorityClass);
  p.refuse_class_change(5);
  // Refusing this too makes the second log line proof that the throttling call was still tried
  // after the first refusal. 87 is 0x57, hence 0x80070057.
  p.refuse_throttling(87);
  raise_process_priority(p);
  const auto lines = LogCapture::get().take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "process priority refused (0x80070005)");
  EXPECT_EQ(lines[1].level, base::log::Level::Debug);
  EXPECT_EQ(lines[1].message, "power throttling unchanged (0x80070057)");
}

}  // namespace
}  // namespace quorel::audio::testing
