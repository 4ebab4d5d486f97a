// The fake desktop itself: geometry as a system reports it, faults and the call log, shortcut
// texts.

#include "quorel/platform/desktop/fake_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "quorel/platform/desktop/shortcut_text.hpp"

namespace quorel::platform::desktop {
namespace {

using ::testing::ElementsAre;

// Records the window events the loop delivers; quits from the loop once asked to.
class Recorder final : public LoopClient {
 public:
  explicit Recorder(Desktop& desktop) : desktop_(desktop) {}
  void on_wake() override {
    if (quit_on_wake) desktop_.quit();
  }
  void on_window_event(WindowId, WindowEvent event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  void on_page_call(WindowId, PageCall, PageAnswer answer) override { answer(true, "null"); }
  void on_tray_event(TrayId, TrayEvent) override {}
  void on_shortcut(ShortcutId, KeyState) override {}
  void on_second_instance(SecondInstance) override {}
  void on_display_closed() override {}
  std::mutex mutex;
  std::vector<WindowEvent> events;
  std::atomic<bool> quit_on_wake{false};

 private:
  Desktop& desktop_;
};

class Fake : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::thread([this] { d_.run(rec_); });
  }
  void TearDown() override {
    // Quit is a loop-thread call: made from the loop, it cannot come before the loop starts
    // (which clears the flag) however late the loop thread runs.
    rec_.quit_on_wake = true;
    d_.wake();
    loop_.join();
  }
  std::vector<WindowEvent> events() {
    d_.wait_idle();
    std::lock_guard lock(rec_.mutex);
    return rec_.events;
  }

  FakeDesktop d_;
  Recorder rec_{d_};
  std::thread loop_;
};

TEST_F(Fake, WindowsMoveAsASystemMovesThem) {
  d_.set_monitors({Monitor{"left", {{-1280, 0}, {1280, 1024}}, {{-1280, 0}, {1280, 984}}, 1.25},
                   Monitor{"main", {{0, 0}, {2560, 1440}}, {{0, 40}, {2560, 1400}}, 1.5}},
                  1);
  d_.set_default_frame(Frame{8, 31, 8, 8});
  d_.set_first_move_shift(Position{0, 12});
  const auto id = d_.create_window(WindowOptions{.label = "main", .size = {400, 300}});
  ASSERT_TRUE(id);
  EXPECT_EQ(*d_.inner_size(*id), (Size{600, 450}));  // the primary's scale
  EXPECT_EQ(*d_.outer_size(*id), (Size{616, 489}));
  EXPECT_EQ(*d_.outer_position(*id), (Position{0, 40}));  // the work area's corner

  ASSERT_TRUE(d_.set_position(*id, {-1000, 100}));  // the system shifts the first move
  ASSERT_TRUE(d_.set_position(*id, {-900, 100}));
  ASSERT_TRUE(d_.set_size(*id, {500, 400}));
  EXPECT_EQ(*d_.scale_factor(*id), 1.25);
  EXPECT_EQ(d_.window_monitor(*id)->value().name, "left");
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(std::get<window_event::Moved>(events()[0]).position, (Position{-1000, 112}));
  EXPECT_EQ(std::get<window_event::Moved>(events()[1]).position, (Position{-900, 100}));
  EXPECT_EQ(std::get<window_event::Resized>(events()[2]).size, (Size{500, 400}));

  // Its monitor removed: no monitor of its own, the primary's scale.
  d_.set_monitors({Monitor{"main", {{0, 0}, {2560, 1440}}, {{0, 40}, {2560, 1400}}, 1.5}});
  EXPECT_FALSE(d_.window_monitor(*id)->has_value());
  EXPECT_EQ(*d_.scale_factor(*id), 1.5);
  // A scale of its own, even one no system should give.
  d_.set_window_scale("main", 0.0);
  EXPECT_EQ(*d_.scale_factor(*id), 0.0);
  d_.set_window_scale("main", std::nan(""));
  EXPECT_TRUE(std::isnan(*d_.scale_factor(*id)));
  d_.set_arranged("main", true);
  EXPECT_TRUE(*d_.is_arranged(*id));

  // Frameless windows have no frame; a label in use is refused.
  const auto bubble = d_.create_window(WindowOptions{.label = "bubble", .frameless = true});
  EXPECT_EQ(*d_.outer_size(*bubble), *d_.inner_size(*bubble));
  EXPECT_FALSE(d_.create_window(WindowOptions{.label = "bubble"}));
}

TEST_F(Fake, FaultsAndTheCallLog) {
  const auto id = *d_.create_window(WindowOptions{.label = "main"});
  d_.clear_calls();
  d_.fault("show", Fault::once("gone"));
  EXPECT_EQ(d_.show(id, true).error().message, "gone");
  EXPECT_TRUE(d_.show(id, true));

  d_.fault("set_focus", Fault::at(2));
  EXPECT_TRUE(d_.set_focus(id));
  EXPECT_FALSE(d_.set_focus(id));
  EXPECT_TRUE(d_.set_focus(id));

  d_.fault("minimize", Fault::always());
  EXPECT_FALSE(d_.minimize(id));
  EXPECT_FALSE(d_.minimize(id));
  d_.clear_faults();
  EXPECT_TRUE(d_.minimize(id));

  d_.fault("notify", Fault::hang());
  std::thread caller([&] { EXPECT_TRUE(d_.notify(Notification{"t", "b"})); });
  while (d_.count_calls("notify") == 0) std::this_thread::yield();
  EXPECT_TRUE(d_.notifications().empty());  // still hanging
  d_.release_hangs();
  caller.join();
  EXPECT_EQ(d_.notifications().size(), 1u);

  EXPECT_THAT(d_.calls(), ElementsAre("show main", "show main", "set_focus main", "set_focus main",
                                      "set_focus main", "minimize main", "minimize main",
                                      "minimize main", "notify t"));
}

TEST(ShortcutText, Parses) {
  struct Case {
    std::string_view text;
    std::optional<Shortcut> shortcut;
  };
  const Case cases[] = {
      {"Ctrl+Shift+T", Shortcut{kControl | kShift, "KeyT"}},
      {"control+alt+f5", Shortcut{kControl | kAlt, "F5"}},
      {"Super+Space", Shortcut{kSuper, "Space"}},
      {"Alt + 3", Shortcut{kAlt, "Digit3"}},
      {"Shift+Numpad7", Shortcut{kShift, "Numpad7"}},
      {"Control+Shift+KeyT", Shortcut{kControl | kShift, "KeyT"}},
      {"F24", Shortcut{0, "F24"}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Hyper+T", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+TT", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = parse_shortcut_text(c.text);
    if (c.shortcut) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.shortcut) << c.text;
      EXPECT_EQ(parse_shortcut_text(shortcut_text(*r)), r);  // the canonical text reads back
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind, ShortcutError::Kind::Invalid);
    }
  }
}

}  // namespace
}  // namespace quorel::platform::desktop
