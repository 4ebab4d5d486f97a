// Commands that leave the event-loop thread: blocking work held up does not hold up other work,
// and a task or job that never runs still answers, as an abnormal end.

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "../command_world.hpp"

namespace quorel::desktop {
namespace {

using testing::Reply;

// An answer whose reply the test can wait for.
struct Recorded {
  std::promise<Reply> promise;
  std::future<Reply> future = promise.get_future();
  CallAnswer answer(CommandId id) {
    return CallAnswer(shell::Responder([this](bool ok, std::string json) {
                        promise.set_value({ok, std::move(json)});
                      }),
                      id);
  }
};

TEST(TaskRuntime, HeldBlockingWorkDoesNotDelayOtherWork) {
  testing::CommandWorld w;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  Recorded held1, held2, free;
  for (Recorded* r : {&held1, &held2}) {
    run_on_blocking_pool(w.world.h(), r->answer(CommandId::install_cable), [opened](CallAnswer& a) {
      opened.wait();
      a.ok("\"held\"");
    });
  }
  run_on_blocking_pool(w.world.h(), free.answer(CommandId::voice_list),
                       [](CallAnswer& a) { a.ok("[]"); });
  // Answered while the other two still wait at their gate.
  EXPECT_EQ(free.future.get(), (Reply{true, "[]"}));
  EXPECT_EQ(held1.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gate.set_value();
  EXPECT_EQ(held1.future.get(), (Reply{true, "\"held\""}));
  EXPECT_EQ(held2.future.get(), (Reply{true, "\"held\""}));
}

TEST(TaskRuntime, WorkReleasedUnansweredEndsAbnormally) {
  testing::CommandWorld w;
  Recorded silent;
  run_on_blocking_pool(w.world.h(), silent.answer(CommandId::save_recording), [](CallAnswer&) {});
  EXPECT_EQ(silent.future.get(), (Reply{false, "\"internal\""}));
  Recorded thrown;
  run_on_blocking_pool(w.world.h(), thrown.answer(CommandId::select_api_key),
                       [](CallAnswer&) { throw std::runtime_error("work failed"); });
  EXPECT_EQ(thrown.future.get(), (Reply{false, "\"internal\""}));
}

TEST(TaskRuntime, JobsAndTasksDroppedUnrunAnswerInternalOrNullForTheIcon) {
  testing::CommandWorld w;
  shell::AppHandle handle = w.world.h();
  w.world.stop();
  w.world.app.reset();  // the workers and the blocking pool are gone

  Recorded job, icon;
  bool ran = false;
  run_on_blocking_pool(handle, job.answer(CommandId::install_cable),
                       [&ran](CallAnswer&) { ran = true; });
  EXPECT_EQ(job.future.get(), (Reply{false, "\"internal\""}));
  run_on_blocking_pool(handle, icon.answer(CommandId::app_icon),
                       [&ran](CallAnswer&) { ran = true; });
  EXPECT_EQ(icon.future.get(), (Reply{true, "null"}));
  EXPECT_FALSE(ran);

  // A command that runs as a task: taken in charge, then answered when its task is dropped.
  std::promise<Reply> task;
  ASSERT_TRUE(invoke_handler(shell::Invocation{"show_main_window", "{}", "main", handle,
                                               shell::Responder([&](bool ok, std::string json) {
                                                 task.set_value({ok, std::move(json)});
                                               })}));
  EXPECT_EQ(task.get_future().get(), (Reply{false, "\"internal\""}));
}

}  // namespace
}  // namespace quorel::desktop
