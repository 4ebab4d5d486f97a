// Windows under a real window manager: focus, programmatic moves and resizes reported back as
// events, minimising and coming back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <mutex>

#include "desktop_fixture.hpp"

namespace quorel::platform::desktop::testing {
namespace {

// Window events as they come, with a wait for the first one that matches.
class EventLog {
 public:
  void add(const WindowEvent& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    changed_.notify_all();
  }
  template <class Match>
  bool wait_for(Match match) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] {
      for (const WindowEvent& e : events_) {
        if (match(e)) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WindowEvent> events_;
};

// Ready once the window's GDK state has (or has not) the bits.
std::future<void> state_reached(shell::AppHandle& app, const shell::Window& window,
                                GdkWindowState bits, bool set) {
  auto reached = std::make_shared<std::promise<void>>();
  auto ready = reached->get_future();
  (void)app.post_and_wait([&] {
    (void)window.with_webview([&](WebViewInfo info) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(info.native));
      struct Wait {
        std::shared_ptr<std::promise<void>> done;
        GdkWindowState bits;
        bool set;
      };
      auto* wait = new Wait{reached, bits, set};
      g_signal_connect_data(
          top, "window-state-event",
          G_CALLBACK((+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            if (w->done && ((e->new_window_state & w->bits) != 0) == w->set) {
              w->done->set_value();
              w->done.reset();
            }
            return FALSE;
          })),
          wait, [](gpointer data, GClosure*) { delete static_cast<Wait*>(data); }, GConnectFlags{});
    });
  });
  return ready;
}

class GtkWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!ensure_window_manager(why)) GTEST_SKIP() << why;
    if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";
    world.builder().invoke_handler(&test_commands);
  }
  GtkWorld world;
};

TEST_F(GtkWindows, FocusMovesResizesAndMinimisingAreTheWindowManagers) {
  world.run(test_context(), [](shell::AppHandle& app) {
    auto log = std::make_shared<EventLog>();
    shell::Window main = open_page(app, "main", "index.html");
    main.on_event([log](shell::Window&, shell::WindowEvent& e) { log->add(e.event); });
    ASSERT_TRUE(main.set_position({120, 90}));
    EXPECT_TRUE(log->wait_for([](const WindowEvent& e) {
      auto* m = std::get_if<window_event::Moved>(&e);
      return m != nullptr && m->position == Position{120, 90};
    }));
    EXPECT_EQ(main.outer_position(), (Position{120, 90}));
    ASSERT_TRUE(main.set_size({640, 400}));
    EXPECT_TRUE(log->wait_for([](const WindowEvent& e) {
      auto* r = std::get_if<window_event::Resized>(&e);
      return r != nullptr && r->size == Size{640, 400};
    }));
    EXPECT_EQ(main.inner_size(), (Size{640, 400}));
    // The window manager's frame lies around the inner size.
    auto outer = main.outer_size();
    ASSERT_TRUE(outer);
    EXPECT_GT(outer->height, 400u);

    auto iconified = state_reached(app, main, GDK_WINDOW_STATE_ICONIFIED, true);
    ASSERT_TRUE(main.minimize());
    ASSERT_EQ(iconified.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(main.is_minimized(), true);
    EXPECT_TRUE(log->wait_for([](const WindowEvent& e) {
      auto* f = std::get_if<window_event::Focused>(&e);
      return f != nullptr && !f->focused;
    }));
    auto back = state_reached(app, main, GDK_WINDOW_STATE_ICONIFIED, false);
    ASSERT_TRUE(main.unminimize());
    ASSERT_EQ(back.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(main.is_minimized(), false);
    EXPECT_TRUE(log->wait_for([](const WindowEvent& e) {
      auto* f = std::get_if<window_event::Focused>(&e);
      return f != nullptr && f->focused;
    }));
    EXPECT_EQ(main.is_maximized(), false);
    EXPECT_EQ(main.scale_factor(), 1.0);
  });
}

TEST_F(GtkWindows, APagesCloseIsACloseRequestAndDestroyEndsTheWindow) {
  world.run(test_context(), [](shell::AppHandle& app) {
    auto log = std::make_shared<EventLog>();
    shell::Window main = open_page(app, "main", "index.html");
    main.on_event([log](shell::Window&, shell::WindowEvent& e) {
      if (std::holds_alternative<window_event::CloseRequested>(e.event)) e.prevent_close();
      log->add(e.event);
    });
    EXPECT_EQ(eval(app, main, "return await window.__quorel.window.close()"), "null");
    EXPECT_TRUE(log->wait_for([](const WindowEvent& e) {
      return std::holds_alternative<window_event::CloseRequested>(e);
    }));
    EXPECT_EQ(main.is_visible(), true);  // kept

    ASSERT_TRUE(main.destroy());
    EXPECT_TRUE(log->wait_for(
        [](const WindowEvent& e) { return std::holds_alternative<window_event::Destroyed>(e); }));
    EXPECT_FALSE(main.is_visible());
  });
}

}  // namespace
}  // namespace quorel::platform::desktop::testing
