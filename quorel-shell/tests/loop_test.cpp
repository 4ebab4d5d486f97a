// The event loop's rules: where jobs run, when posts are refused, the order of events, exits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "quorel/base/thread.hpp"
#include "quorel/shell/testing/shell_world.hpp"

namespace quorel::shell {
namespace {

using ::testing::ElementsAre;
using testing::ShellWorld;
using testing::window_options;

// Lines are added on the loop thread and read on the test thread, hence the lock; get hands out a
// copy so that the comparison runs without it.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(Loop, PostAndWaitRunsOnTheLoopThreadAndInlineThere) {
  ShellWorld w;
  std::thread::id setup_thread;
  bool inline_in_setup = false;
  w.builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    // The set-up hook runs on the thread that builds: a wait there runs at once.
    setup_thread = std::this_thread::get_id();
    // Both ids are taken on the building thread. If the wait were queued instead, set-up would
    // block on a loop that has not started to run.
    inline_in_setup =
        app.post_and_wait([&] { return std::this_thread::get_id(); }).value() == setup_thread;
    return {};
  });
  ASSERT_TRUE(w.start());
  EXPECT_TRUE(inline_in_setup);

  const auto loop_id = w.h().post_and_wait([&] { return std::this_thread::get_id(); });
  ASSERT_TRUE(loop_id);
  // ShellWorld builds and runs the application on w.loop, so jobs must report that thread's id.
  EXPECT_EQ(*loop_id, w.loop.get_id());
  // A wait inside a job does not deadlock: it runs inline.
  const auto nested =
      w.h().post_and_wait([&] { return w.h().post_and_wait([] { return 7; }).value(); });
  EXPECT_EQ(nested.value(), 7);
}

TEST(Loop, OnceTheExitIsDecidedPostsAreRefusedAndWaitersFail) {
  ShellWorld w;
  std::promise<bool> waiter_result;
  std::thread waiter;
  bool refused_in_exit = false;
  ASSERT_TRUE(w.start(testing::context_granting({}), [&](AppHandle& app, RunEvent& e) {
    if (e.kind == RunEvent::Kind::ExitRequested) {
      // Another thread queues a job and waits for it; the exit then goes ahead without it.
      waiter =
          std::thread([&, app] { waiter_result.set_value(app.post_and_wait([] {}).has_value()); });
      // Holds the loop thread inside the exit request until the other thread's job is in the
      // queue. Without this the post might come after the decision and be refused at once, and the
      // case of a job already queued would go untested.
      w.desktop->activity()->wait_at_least(3);  // this exit request, the fake's wake, the job
    }
    // By the time Exit is delivered the decision has been made, so even the loop thread can no
    // longer post.
    if (e.kind == RunEvent::Kind::Exit) refused_in_exit = !app.post([] {});
  }));
  w.h().exit(5);
  EXPECT_EQ(w.join(), 5);
  // Returns only if the dropped job released its waiter; the false result below tells that the job
  // was not run.
  waiter.join();
  EXPECT_FALSE(waiter_result.get_future().get());
  EXPECT_TRUE(refused_in_exit);
  EXPECT_FALSE(w.h().post([] {}));
  EXPECT_FALSE(w.h().post_and_wait([] {}).has_value());
  EXPECT_FALSE(w.h().emit("engine:event", "null").has_value());
}

TEST(Loop, EventsComeAfterTheJobThatRaisedThemAndBeforeTheNext) {
  ShellWorld w;
  ASSERT_TRUE(w.start());
  Trace trace;
  auto win = w.h().create_window(window_options("main"));
  ASSERT_TRUE(win);
  win->on_event([&](Window&, WindowEvent& e) {
    if (std::holds_alternative<pd::window_event::Moved>(e.event)) trace.add("moved");
    if (std::holds_alternative<pd::window_event::Resized>(e.event)) trace.add("resized");
  });
  // The two setters run inline on the loop thread, and the events they raise are queued. So "first
  // job ends" is traced before "moved" and "resized", although both calls come earlier in the job.
  ASSERT_TRUE(w.h().post([&] {
    (void)win->set_position({-300, 20});
    (void)win->set_size({400, 300});
    trace.add("first job ends");
  }));
  // It makes no difference whether this is posted during the first job or after it: queued events
  // go out before the next job either way.
  ASSERT_TRUE(w.h().post([&] { trace.add("second job"); }));
  w.idle();
  EXPECT_THAT(trace.get(), ElementsAre("first job ends", "moved", "resized", "second job"));
}

TEST(Loop, AnEventGoesToTheHandlersRegisteredWhenItWasRaised) {
  ShellWorld w;
  ASSERT_TRUE(w.start());
  Trace trace;
  auto win = w.h().create_window(window_options("main"));
  ASSERT_TRUE(win);
  win->on_event([&](Window&, WindowEvent& e) {
    if (std::holds_alternative<pd::window_event::CloseRequested>(e.event)) {
      trace.add("first");
      // Keeps the window, which the last check relies on; an unprevented close would destroy it.
      e.prevent_close();
    }
  });
  ASSERT_TRUE(w.h().post([&] {
    (void)win->close();
    // Registered after close has queued its event but before that event is delivered. The event
    // holds the earlier list with one handler, so "second" must not show up in the trace.
    win->on_event([&](Window&, WindowEvent& e) {
      if (std::holds_alternative<pd::window_event::CloseRequested>(e.event)) trace.add("second");
    });
    trace.add("job ends");
  }));
  w.idle();
  EXPECT_THAT(trace.get(), ElementsAre("job ends", "first"));
  EXPECT_TRUE(w.desktop->window("main").has_value());
}

TEST(Loop, CloseDestroysUnlessKeptAndTheLastWindowGoneAsksToExitWithoutCode) {
  ShellWorld w;
  std::vector<std::optional<int>> requests;
  ASSERT_TRUE(w.start(testing::context_granting({}), [&](AppHandle&, RunEvent& e) {
    if (e.kind != RunEvent::Kind::ExitRequested) return;
    requests.push_back(e.code);
    // The request without a code comes from the last window going away and is turned down; the
    // later exit(0) carries a code and goes through.
    if (!e.code) e.prevent_exit();  // stays in the tray
  }));
  auto main = w.h().create_window(window_options("main"));
  ASSERT_TRUE(main);
  bool keep = true;
  main->on_event([&](Window&, WindowEvent& e) {
    if (keep && std::holds_alternative<pd::window_event::CloseRequested>(e.event)) {
      e.prevent_close();
    }
  });
  w.desktop->user_close("main");
  w.idle();
  EXPECT_TRUE(w.desktop->window("main").has_value());
  // The close was prevented, so a window is left and nothing asks to exit.
  EXPECT_TRUE(requests.empty());

  // Changed while the loop is idle, so the handler does not read it at the same moment.
  keep = false;
  w.desktop->user_close("main");
  w.idle();
  EXPECT_FALSE(w.desktop->window("main").has_value());
  EXPECT_TRUE(w.h().window_labels().empty());
  EXPECT_THAT(requests, ElementsAre(std::nullopt));
  EXPECT_TRUE(w.h().post([] {}));  // prevented: the loop runs on

  w.h().exit(0);
  EXPECT_EQ(w.join(), 0);
  // Two requests in all: the prevented one without a code, then 0 from the explicit exit.
  EXPECT_THAT(requests, ElementsAre(std::nullopt, 0));
}

TEST(Loop, ExitFromAnyThreadAndRestartWithItsCode) {
  {
    ShellWorld w;
    std::vector<std::string> kinds;
    ASSERT_TRUE(w.start(testing::context_granting({}), [&](AppHandle&, RunEvent& e) {
      // Any kind other than Ready and ExitRequested is recorded as "exit", so an extra event would
      // lengthen the list and fail the comparison.
      kinds.push_back(e.kind == RunEvent::Kind::Ready           ? "ready"
                      : e.kind == RunEvent::Kind::ExitRequested ? "requested"
                                                                : "exit");
    }));
    // Joined at once: exit is called from a thread that is neither the loop's nor the test's.
    std::thread([&] { w.h().exit(3); }).join();
    EXPECT_EQ(w.join(), 3);
    EXPECT_THAT(kinds, ElementsAre("ready", "requested", "exit"));
  }
  {
    ShellWorld w;
    ASSERT_TRUE(w.start());
    w.h().restart();
    EXPECT_EQ(w.join(), kRestartExitCode);
  }
}

TEST(LoopDeathTest, ARestartAfterTheLoopEndedStartsAgainAtOnce) {
  // The block runs in a child process. Codes 3, 4 and 5 tell which step went wrong, so the
  // expected 0 can only come from restart ending the process itself.
  EXPECT_EXIT(
      {
        ShellWorld w;
        w.builder.arguments({"quorel", "--again"});
        if (!w.start()) std::_Exit(3);
        w.h().exit(0);
        if (w.join() != 0) std::_Exit(4);
        w.h().restart();
        std::_Exit(5);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Loop, AWindowLabelInUseFailsUntilTheWindowIsDestroyed) {
  ShellWorld w;
  ASSERT_TRUE(w.start());
  auto main = w.h().create_window(window_options("main"));
  ASSERT_TRUE(main);
  EXPECT_FALSE(w.h().create_window(window_options("main")).has_value());
  // Inside a job both calls run inline, so no event is delivered between them: the label has to be
  // free as soon as destroy returns.
  ASSERT_TRUE(w.h().post_and_wait([&] {
    // Destroyed and made again in one job, as showing one window destroys the other.
    EXPECT_TRUE(main->destroy());
    EXPECT_TRUE(w.h().create_window(window_options("main")).has_value());
  }));
  w.idle();
  // The old window's Destroyed event is delivered after the new window exists and must not take
  // the new entry with it.
  EXPECT_THAT(w.h().window_labels(), ElementsAre("main"));
  // A Window refers to its id, not its label, so the old object does not reach the new "main".
  EXPECT_FALSE(main->show());  // the old one is gone
}

TEST(Loop, StateObjectsFirstRegistrationWins) {
  ShellWorld w;
  w.builder.manage(std::make_shared<int>(1));
  ASSERT_TRUE(w.start());
  // State is kept by type: a second int is refused and the first stays, while a type never
  // registered gives a null pointer.
  EXPECT_FALSE(w.h().manage(std::make_shared<int>(2)));
  EXPECT_EQ(*w.h().state<int>(), 1);
  EXPECT_EQ(w.h().state<double>(), nullptr);
}

TEST(Loop, TasksRunOnShellThreadsAndTheBlockingPoolGrows) {
  ShellWorld w;
  ASSERT_TRUE(w.start());
  std::promise<std::string> name;
  ASSERT_TRUE(w.h().spawn([&] { name.set_value(std::string(base::current_thread_name())); }));
  EXPECT_EQ(name.get_future().get(), "quorel-shell");
  // Two blocking jobs that wait for each other only finish when both have a thread.
  std::promise<void> a, b;
  // The first job sets a and then waits for b; the second waits for a and then sets b. On a single
  // thread the first would block for ever and the second would never start.
  std::promise<void> both;
  ASSERT_TRUE(w.h().spawn_blocking([&] {
    a.set_value();
    b.get_future().wait();
  }));
  ASSERT_TRUE(w.h().spawn_blocking([&] {
    a.get_future().wait();
    b.set_value();
    both.set_value();
  }));
  both.get_future().wait();
  w.idle();
}

TEST(Loop, ASecondStartHandsOverItsArgumentsBeforeTheSetUpHook) {
  {
    ShellWorld w;
    w.desktop->set_other_instance_running(true);
    bool setup_ran = false;
    w.builder.single_instance([](AppHandle&, const pd::SecondInstance&) {})
        .arguments({"quorel", "--x"}, "/home")
        .setup([&](AppHandle&) -> std::expected<void, std::string> {
          setup_ran = true;
          return {};
        });
    auto r = w.start();
    // The start fails in the later process: its arguments go to the running instance and its
    // set-up hook is not called.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BuildError::Kind::AlreadyRunning);
    EXPECT_FALSE(setup_ran);
    ASSERT_EQ(w.desktop->forwarded_starts().size(), 1u);
    EXPECT_THAT(w.desktop->forwarded_starts()[0].args, ElementsAre("quorel", "--x"));
  }
  {
    ShellWorld w;
    std::vector<std::string> got;
    w.builder.single_instance([&](AppHandle&, const pd::SecondInstance& s) { got = s.args; });
    ASSERT_TRUE(w.start());
    // The other side of the hand-over: this world is the running instance and receives the start
    // of another.
    w.desktop->second_start({{"quorel", "--y"}, "/"});
    w.idle();
    EXPECT_THAT(got, ElementsAre("quorel", "--y"));
  }
}

TEST(Loop, ASetUpFailureCarriesTheHookTextUnchanged) {
  ShellWorld w;
  w.builder.setup([](AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("settings_unavailable"));
  });
  auto r = w.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BuildError::Kind::Setup);
  // The hook's text arrives with no prefix or wording added, so a caller can compare it as a code.
  EXPECT_EQ(r.error().message, "settings_unavailable");
}

}  // namespace
}  // namespace quorel::shell
