// Windows under a real window manager: focus, programmatic moves and resizes reported back as
// events, minimising and coming back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "desktop_fixture.hpp"

// After gtest: Xlib defines None and Bool.
#include <gdk/gdkx.h>

namespace quorel::platform::desktop::testing {
namespace {

using nlohmann::json;

// Window events as they come, with a wait for the first one that matches.
class EventLog {
 public:
  void add(const WindowEvent& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    changed_.notify_all();
  }
  // Scans the log from its start on every wake-up, and nothing is ever taken out: an event that
  // came before the call counts, so a caller may act first and wait afterwards. False once
  // `kDeadline` has passed without a match. `match` runs with the mutex held and must not call
  // `add`.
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
  // Shared, because the signal handler keeps its own reference and may outlive this call.
  auto reached = std::make_shared<std::promise<void>>();
  // Only later state changes are watched, not the state the window is in now. Call this before the
  // minimise or restore it is meant to see, or the one signal may already have gone by.
  auto ready = reached->get_future();
  (void)app.post_and_wait([&] {
    (void)window.with_webview([&](WebViewInfo info) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(info.native));
      struct Wait {
        std::shared_ptr<std::promise<void>> done;
        GdkWindowState bits;
        bool set;
      };
      // Owned by the signal connection: the destroy notify passed below deletes it when the
      // handler goes, so nothing here may free it.
      auto* wait = new Wait{reached, bits, set};
      g_signal_connect_data(
          top, "window-state-event",
          G_CALLBACK((+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            // With `set` false the wait ends on the first event that lacks the bits: a state
            // without ICONIFIED gives false == false. `done` is dropped after the first match, as
            // the handler stays connected and a second `set_value` on the same promise would
            // throw.
            if (w->done && ((e->new_window_state & w->bits) != 0) == w->set) {
              w->done->set_value();
              w->done.reset();
            }
            // FALSE lets the window's other handlers see the event too.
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
    // A skip in SetUp keeps the test body from running, so the tests need not check for a display
    // or window manager themselves.
    if (!ensure_window_manager(why)) GTEST_SKIP() << why;
    if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";
    world.builder().invoke_handler(&test_commands);
  }
  GtkWorld world;
};

TEST_F(GtkWindows, FocusMovesResizesAndMinimisingAreTheWindowManagers) {
  world.run(test_context(), [](shell::AppHandle& app) {
    // The window's handler holds a reference of its own, so the log lives as long as either side
    // needs it.
    auto log = std::make_shared<EventLog>();
    shell::Window main = open_page(app, "main", "index.html");
    main.on_event([log](shell::Window&, shell::WindowEvent& e) { log->add(e.event); });
    ASSERT_TRUE(main.set_position({120, 90}));
    // The move is reported later, as an event, so the position is read back only after Moved has
    // come.
    EXPECT_TRUE(log->wait_for([](const WindowEvent& e) {
      auto* m = std::get_if<window_event::Moved>(&e);
      return m != nullptr && m->position == Position{120, 90};
    }));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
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
    // The inner height is 400, so anything above that is the frame's.
    EXPECT_GT(outer->height, 400u);

    // Connected before `minimize`, so that the change cannot slip past between the two.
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
    // The system's handle is the X11 window, the web view's processes our own.
    std::optional<std::uint64_t> handle;
    std::optional<std::uint32_t> process;
    (void)app.post_and_wait([&] {
      (void)main.with_webview([&](WebViewInfo info) {
        // Taken out by reference and checked after the job; an optional left empty fails the
        // checks below instead of passing unseen.
        handle = info.native_window;
        process = info.browser_process_id;
        if (handle) {
          GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(info.native)));
          EXPECT_EQ(*handle, GDK_WINDOW_XID(top));
        }
      });
    });
    EXPECT_TRUE(handle.has_value());
    EXPECT_EQ(process, static_cast<std::uint32_t>(getpid()));
  });
}

// A window the user cannot resize (the bubble) stands at the size it is given, however small.
TEST_F(GtkWindows, AWindowTheUserCannotResizeTakesTheSizeItIsGiven) {
  world.run(test_context(), [](shell::AppHandle& app) {
    auto log = std::make_shared<EventLog>();
    auto made = app.post_and_wait([&] {
      WindowOptions o;
      o.label = "bubble";
      o.page = "index.html";
      o.title = "Quorel";
      // Logical pixels, while the sizes compared below are physical: the two agree only at a scale
      // factor of 1.
      o.size = {420, 64};
      o.frameless = true;
      o.resizable = false;
      auto window = app.create_window(o);
      // On the loop, before it can hand out the window's first size.
      if (window) {
        window->on_event([log](shell::Window&, shell::WindowEvent& e) { log->add(e.event); });
      }
      return window;
    });
    // The outer result tells whether the job ran on the loop, the inner one whether the window was
    // created.
    ASSERT_TRUE(made && *made);
    shell::Window bubble = **made;
    // The size from creation first, then a wider one, then one smaller both ways.
    for (const Size size : {Size{420, 64}, Size{864, 64}, Size{300, 50}}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
      // The first size was given at creation; its Resized must come without any call.
      if (size != Size{420, 64}) {
        ASSERT_TRUE(bubble.set_size(size));
      }
      EXPECT_TRUE(log->wait_for([&](const WindowEvent& e) {
        auto* r = std::get_if<window_event::Resized>(&e);
        return r != nullptr && r->size == size;
      }));
      EXPECT_EQ(bubble.inner_size(), size);
      // Frameless, so the outer size has nothing to add to the inner one.
      EXPECT_EQ(bubble.outer_size(), size);
    }
  });
}

// Frames stop while the window is minimised or hidden: the page is told it is hidden, and no
// animation frame runs until it shows again. What is sent to it meanwhile all comes, in order, in
// one delivery.
TEST_F(GtkWindows, AMinimisedOrHiddenPageIsHiddenAndDrawsNoFrames) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    ASSERT_EQ(eval(app, main, R"(
      window.hiddenFrames = 0;
      const frame = () => {
        if (document.visibilityState !== "visible") window.hiddenFrames++;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      // Each task that brings events ends with the count so far.
      window.got = [];
      window.deliveries = [];
      let counting = false;
      await window.__quorel.listen("test:event", (n) => {
        window.got.push(n);
        if (counting) return;
        counting = true;
        setTimeout(() => { window.deliveries.push(window.got.length); counting = false; });
      });
      return document.visibilityState)"),
              R"("visible")");
    // Polls with timers, since animation frames would not run in a hidden page: up to 400 waits of
    // 5 ms for the 20 events. Both arrays are emptied on the way out, so that the second way of
    // hiding starts its count at zero.
    const std::string until_delivered = R"(
      for (let i = 0; i < 400 && window.got.length < 20; i++) await new Promise(r => setTimeout(r, 5));
      const seen = [window.got, window.deliveries];
      window.got = [];
      window.deliveries = [];
      return seen)";
    // The state is looked at first: had the change already happened, waiting for the event would
    // never end.
    const std::string until_hidden = R"(
      if (document.visibilityState === "visible")
        await new Promise(r => document.addEventListener("visibilitychange", r, {once: true}));
      return document.visibilityState)";
    // The awaited animation frame proves that drawing has resumed, not only that the state has
    // changed.
    const std::string until_shown = R"(
      if (document.visibilityState !== "visible")
        await new Promise(r => document.addEventListener("visibilitychange", r, {once: true}));
      await new Promise(requestAnimationFrame);
      return [document.visibilityState, window.hiddenFrames])";
    // A null `back` means the window returns through `show`.
    struct Way {
      const char* name;
      Result<> (shell::Window::*away)() const;
      Result<> (shell::Window::*back)() const;
    } ways[] = {{"minimised", &shell::Window::minimize, &shell::Window::unminimize},
                {"hidden", &shell::Window::hide, nullptr}};
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      ASSERT_TRUE((main.*way.away)());
      EXPECT_EQ(eval(app, main, until_hidden), R"("hidden")");
      // A few round trips to the page while it is away: time for frames it should not draw.
      for (int i = 0; i < 5; i++) EXPECT_EQ(eval(app, main, "return window.hiddenFrames"), "0");
      json sent = json::array();
      for (int n = 0; n < 20; n++) sent.push_back(n);
      (void)app.post_and_wait([&] {
        // All twenty go out from one job on the loop, with no round trip to the page between them,
        // so they can be gathered into one delivery.
        for (int n = 0; n < 20; n++) (void)app.emit("test:event", std::to_string(n));
      });
      // Without exceptions, bad JSON parses to a discarded value, which the array check below
      // turns into a plain test failure.
      const json seen = json::parse(eval(app, main, until_delivered), nullptr, false);
      ASSERT_TRUE(seen.is_array() && seen.size() == 2) << seen;
      EXPECT_EQ(seen[0], sent);
      // Twenty events in a single task leave [20]; split over two tasks they could leave [12,20].
      // One script for each event would leave a far longer list.
      EXPECT_LE(seen[1].size(), 2u) << "one script a delivery, not one an event: " << seen[1];
      ASSERT_TRUE(way.back != nullptr ? (main.*way.back)() : main.show());
      EXPECT_EQ(eval(app, main, until_shown), R"(["visible",0])");
    }
  });
}

TEST_F(GtkWindows, APagesCloseIsACloseRequestAndDestroyEndsTheWindow) {
  world.run(test_context(), [](shell::AppHandle& app) {
    auto log = std::make_shared<EventLog>();
    shell::Window main = open_page(app, "main", "index.html");
    main.on_event([log](shell::Window&, shell::WindowEvent& e) {
      // The veto has to be given inside the handler, as a close request that nobody holds back
      // ends with the window destroyed.
      if (std::holds_alternative<window_event::CloseRequested>(e.event)) e.prevent_close();
      log->add(e.event);
    });
    EXPECT_EQ(eval(app, main, "return await window.__quorel.window.close()"), "null");
    EXPECT_TRUE(log->wait_for([](const WindowEvent& e) {
      return std::holds_alternative<window_event::CloseRequested>(e);
    }));
    EXPECT_EQ(main.is_visible(), true);  // kept

    // Goes past the close request, so the handler's veto does not hold it up.
    ASSERT_TRUE(main.destroy());
    EXPECT_TRUE(log->wait_for(
        [](const WindowEvent& e) { return std::holds_alternative<window_event::Destroyed>(e); }));
    EXPECT_FALSE(main.is_visible());
  });
}

// The open message dialog of the window labelled "main", answered as a user would.
bool respond_to_dialog(shell::AppHandle& app, int response) {
  // GTK's widgets are touched on the loop thread only. The first visible message dialog is
  // answered, whichever window owns it, so a test should have just one open.
  auto r = app.post_and_wait([response] {
    GList* tops = gtk_window_list_toplevels();
    bool found = false;
    for (GList* t = tops; t != nullptr; t = t->next) {
      if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) {
        gtk_dialog_response(GTK_DIALOG(t->data), response);
        found = true;
        break;
      }
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(tops);
    return found;
  });
  // False both when the job could not run and when no dialog was open.
  return r && *r;
}

TEST_F(GtkWindows, AMessageDialogIsAnsweredOnAThreadOfItsOwn) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    struct Case {
      int response;
      DialogAnswer answer;
    } cases[] = {{2, DialogAnswer::Second},
                 {1, DialogAnswer::First},
                 {GTK_RESPONSE_DELETE_EVENT, DialogAnswer::Closed}};
    for (const Case& c : cases) {
      // A promise can be set only once, so each case gets a new one. It sits behind a shared
      // pointer because a promise cannot be copied, while a callable kept in a std::function must
      // be.
      auto answered = std::make_shared<std::promise<std::pair<DialogAnswer, bool>>>();
      auto answer = answered->get_future();
      app.show_message_dialog({"Quit Quorel?", "A recording is being saved.", DialogIcon::Warning,
                               "Quit anyway", "Keep Quorel open", main.id()},
                              [answered, app](DialogAnswer a) {
                                // Asked inside the callback, since the answer depends on the
                                // thread that asks.
                                answered->set_value({a, app.on_loop_thread()});
                              });
      ASSERT_TRUE(respond_to_dialog(app, c.response));
      ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready);
      const auto [got, on_loop] = answer.get();
      EXPECT_EQ(got, c.answer);
      EXPECT_FALSE(on_loop);
    }
    // A dialog whose window goes is answered as closed.
    auto answered = std::make_shared<std::promise<DialogAnswer>>();
    // Nobody responds to this dialog: destroying its owner is what brings the answer.
    auto answer = answered->get_future();
    app.show_message_dialog({"Quorel", "…", DialogIcon::Info, "OK", "", main.id()},
                            [answered](DialogAnswer a) { answered->set_value(a); });
    ASSERT_TRUE(main.destroy());
    ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(answer.get(), DialogAnswer::Closed);
  });
}

}  // namespace
}  // namespace quorel::platform::desktop::testing
