// Tray, shortcuts, dialogs and notifications through the shell, and calls from other threads
// that never wait for the loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorel/base/thread.hpp"
#include "quorel/shell/testing/shell_world.hpp"

namespace quorel::shell {
namespace {

using ::testing::ElementsAre;
using testing::ShellWorld;

TEST(Companions, TrayEventsAreQueuedAndChangesFromOtherThreadsOnlyPost) {
  ShellWorld w;
  ASSERT_TRUE(w.start());
  std::vector<std::string> picked;
  w.h().on_tray_event([&](AppHandle&, const pd::TrayEvent& e) {
    if (const auto* m = std::get_if<pd::tray_event::MenuPicked>(&e)) picked.push_back(m->item_id);
  });
  pd::TrayOptions tray{
      .id = "quorel", .tooltip = "Quorel", .menu = {{"open", "Open Quorel"}, {"quit", "Quit"}}};
  ASSERT_TRUE(w.h().create_tray(tray));
  EXPECT_FALSE(w.h().create_tray(tray));  // one tray icon

  // The loop is busy: a change from another thread is queued, not waited for.
  std::promise<void> release;
  // This job holds the loop until release is set further down. If one of the next three calls
  // waited for the loop, the test would hang there, since set_value would never be reached.
  ASSERT_TRUE(w.h().post([&] { release.get_future().wait(); }));
  EXPECT_TRUE(w.h().set_tray_item_text("quit", "Quitter"));
  EXPECT_TRUE(w.h().notify({"Daily spending limit reached", "See the Usage section."}));
  EXPECT_TRUE(w.h().emit("engine:event", "null"));
  release.set_value();
  w.idle();
  // Index 1 is the "quit" item; its new text shows that the queued change was applied once the
  // loop was free.
  EXPECT_EQ(w.desktop->tray()->options.menu[1].text, "Quitter");
  EXPECT_EQ(w.desktop->notifications().size(), 1u);

  w.desktop->pick_tray_item("open");
  // The handler fills picked on the loop thread without a lock, so the test reads it only after
  // the loop has gone idle.
  w.idle();
  EXPECT_THAT(picked, ElementsAre("open"));
}

TEST(Companions, ShortcutsRegisterPressAndRefuse) {
  ShellWorld w;
  ASSERT_TRUE(w.start());
  const auto t = w.h().parse_shortcut("Ctrl+Shift+T");
  ASSERT_TRUE(t);
  EXPECT_EQ(w.h().parse_shortcut("Ctrl+").error().kind, pd::ShortcutError::Kind::Invalid);
  std::vector<pd::KeyState> states;
  ASSERT_TRUE(w.h().register_shortcut(
      *t, [&](AppHandle&, const pd::Shortcut&, pd::KeyState s) { states.push_back(s); }));
  // The combination is refused even for the same application, and the first handler stays in
  // place: the press below still reaches it.
  EXPECT_EQ(w.h().register_shortcut(*t, {}).error().kind, pd::ShortcutError::Kind::Taken);
  w.desktop->press_shortcut(*t);
  w.idle();
  // One press arrives as two calls of the handler, down and up.
  EXPECT_THAT(states, ElementsAre(pd::KeyState::Pressed, pd::KeyState::Released));

  const pd::Shortcut held{pd::kAlt, "KeyQ"};
  w.desktop->hold_shortcut_elsewhere(held);
  // A combination held outside the application gives the same error kind as one it registered
  // itself.
  EXPECT_EQ(w.h().register_shortcut(held, {}).error().kind, pd::ShortcutError::Kind::Taken);

  EXPECT_TRUE(w.h().unregister_shortcut(*t));
  EXPECT_FALSE(w.h().is_registered(*t));
  EXPECT_FALSE(w.h().unregister_shortcut(*t));
  w.desktop->press_shortcut(*t);
  w.idle();
  // Still the two states from the first press: nothing is delivered after unregistering.
  EXPECT_EQ(states.size(), 2u);
}

TEST(Companions, ADialogIsAnsweredOnceOffTheLoopThreadAlsoWhenItCannotShow) {
  ShellWorld w;
  ASSERT_TRUE(w.start());
  struct Answer {
    pd::DialogAnswer answer;
    bool on_loop;
  };
  // The answers arrive on a thread other than the loop's, so the vector needs a lock of its own.
  std::mutex mutex;
  std::vector<Answer> answers;
  const auto record = [&](pd::DialogAnswer a) {
    std::lock_guard lock(mutex);
    answers.push_back({a, w.h().on_loop_thread()});
  };
  w.h().show_message_dialog({.title = "Quorel", .message = "Quit?"}, record);
  ASSERT_TRUE(w.desktop->answer_dialog(pd::DialogAnswer::First));
  w.idle();
  // Makes just the next dialog fail to show. Its handler must still be called, with Closed, or a
  // caller waiting for an answer would wait for ever.
  w.desktop->fault("show_message_dialog", pd::Fault::once("no display"));
  w.h().show_message_dialog({.title = "Quorel", .message = "Again?"}, record);
  w.idle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].answer, pd::DialogAnswer::First);
  EXPECT_EQ(answers[1].answer, pd::DialogAnswer::Closed);
  EXPECT_FALSE(answers[0].on_loop);
  EXPECT_FALSE(answers[1].on_loop);
}

}  // namespace
}  // namespace quorel::shell
