/*
 * Runs a real desktop app under test and gives scenarios the means to drive it: a window manager,
 * a granted context, test commands, and helpers that open pages and evaluate script in them.
 * GtkWorld::run() keeps the app's loop on the calling thread and plays the scenario on a second
 * one. The helpers depend on that split: open_page() and eval() post work to the loop and block
 * until it answers, so they must be called from the scenario's thread.
 */
#include "desktop_fixture.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// After gtest: Xlib defines None and Bool.
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <future>
#include <thread>

#include "quorel/platform/desktop/gtk_desktop.hpp"

namespace quorel::platform::desktop::testing {
namespace {

// The production page policy (desktop/config holds the program's own copy).
constexpr std::string_view kPolicy =
    "default-src 'self'; connect-src ipc: http://cmd.localhost; img-src 'self' data:; "
    "style-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'";

// Zero means there is no child to stop, which also makes a second stop_window_manager() do
// nothing.
GPid g_window_manager = 0;

void stop_window_manager() {
  if (g_window_manager != 0) {
    kill(g_window_manager, SIGTERM);
    // Collects the exit status so that no zombie stays behind.
    waitpid(g_window_manager, nullptr, 0);
    g_window_manager = 0;
  }
}

}  // namespace

// Starts openbox at most once per process. The outcome is kept, so later calls return the same
// answer and the same `why` without another attempt, after a failure too.
bool ensure_window_manager(std::string& why) {
  static std::string failure;
  static bool done = false;
  if (done) {
    why = failure;
    return failure.empty();
  }
  done = true;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    failure = "no X display";
    why = failure;
    return false;
  }
  // g_spawn_async takes non-const strings but does not write to them, which is why the casts are
  // acceptable.
  char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
  GError* e = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps openbox a direct child of this process; waitpid() in
  // stop_window_manager() needs that.
  if (!g_spawn_async(
          nullptr, argv, nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &g_window_manager, &e)) {
    failure = std::string("openbox did not start: ") + e->message;
    g_error_free(e);
  } else {
    // Registered as soon as the process exists, so openbox is also stopped when it fails to take
    // the screen in time.
    std::atexit(&stop_window_manager);
    // A window manager owns the screen's WM_S0 selection once it manages the screen.
    const Atom selection = XInternAtom(display, "WM_S0", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for up to 10 seconds, because a successful spawn says nothing about whether
    // the screen is being managed yet.
    while (XGetSelectionOwner(display, selection) == None) {
      if (std::chrono::steady_clock::now() > deadline) {
        failure = "openbox did not take the screen";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  XCloseDisplay(display);
  why = failure;
  return failure.empty();
}

shell::Context test_context() {
  shell::Context c;
  c.product_name = "Quorel";
  c.identifier = "io.github.quorelhq.quorel.tests";
  c.version = "0.2.1";
  // These commands are granted to both "bubble" and "main"; the next list goes to "main" alone,
  // which gives tests a command that one label may call and the other may not.
  for (const char* key : {"echo", "fail", "channel", "plugin:event|listen", "plugin:event|unlisten",
                          "plugin:window|start_dragging"}) {
    c.authority.allow(key, shell::GrantEntry{"bubble"});
    c.authority.allow(key, shell::GrantEntry{"main"});
  }
  for (const char* key : {"main_only", "plugin:window|close", "plugin:window|minimize"}) {
    c.authority.allow(key, shell::GrantEntry{"main"});
  }
  c.assets = shell::asset_responder(test_pages(), std::string(kPolicy));
  return c;
}

// Does not look at which window is calling: "main_only" resolves for whoever gets this far, so a
// refusal has to come from the grants in test_context().
void test_commands(shell::Invocation inv) {
  if (inv.command == "echo") {
    inv.responder.resolve(inv.args_json.str());
  } else if (inv.command == "fail") {
    inv.responder.reject("engine_stopped");
  } else if (inv.command == "main_only") {
    inv.responder.resolve("\"main\"");
  } else if (inv.command == "channel") {
    // Parses with exceptions off: malformed text yields a discarded value, which is not an object,
    // and so ends in "no_channel".
    const auto args = nlohmann::json::parse(inv.args_json.str(), nullptr, false);
    std::optional<shell::Channel> channel;
    if (args.is_object() && args.contains("onMessage"))
      channel = inv.channel(args["onMessage"].dump());
    if (!channel) {
      inv.responder.reject("no_channel");
      return;
    }
    channel->send("{\"n\":1}");
    // The second message carries escaped quotes, so a delivery that mishandles escaping shows up;
    // both are sent before the command resolves.
    channel->send("{\"n\":2,\"text\":\"\\\"quoted\\\"\"}");
    inv.responder.resolve("null");
  } else {
    // reject_json takes JSON text, hence the quotes written around the message.
    inv.responder.reject_json("\"Command " + inv.command + " not found\"");
  }
}

GtkWorld::GtkWorld() : desktop_(make_gtk_desktop()), builder_(desktop_) {}

// Returns the app's exit code, or -1 after a recorded test failure when the app could not be
// built.
int GtkWorld::run(shell::Context context, std::function<void(shell::AppHandle&)> scenario) {
  auto built = builder_.build(std::move(context));
  if (!built) {
    ADD_FAILURE() << "the app did not build: " << built.error().message;
    return -1;
  }
  shell::App app = std::move(*built);
  shell::AppHandle handle = app.handle();
  std::thread driver;
  const int code = app.run([&](shell::AppHandle& a, shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Ready) {
      // `scenario` can be captured by reference because the thread is joined before run() returns;
      // the handle is copied for the thread's own use.
      driver = std::thread([&scenario, a]() mutable {
        scenario(a);
        // This exit carries a code, so the ExitRequested branch below lets it through; a request
        // without one is held back.
        a.exit(0);
      });
    } else if (event.kind == shell::RunEvent::Kind::ExitRequested && !event.code) {
      // The last window going is not the end of a scenario.
      event.prevent_exit();
    }
  });
  // The thread exists only if Ready was delivered.
  if (driver.joinable()) driver.join();
  return code;
}

// Must be called on the loop's thread and before the load finishes, as a load that is already
// complete sends no further signal.
std::future<void> next_load(void* webview) {
  auto loaded = std::make_shared<std::promise<void>>();
  auto ready = loaded->get_future();
  // The signal connection owns this holder and deletes it when it is disconnected or the view goes
  // away.
  auto* heap = new std::shared_ptr<std::promise<void>>(loaded);
  g_signal_connect_data(
      static_cast<WebKitWebView*>(webview), "load-changed",
      G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto& p = *static_cast<std::shared_ptr<std::promise<void>>*>(data);
        if (event == WEBKIT_LOAD_FINISHED && p) {
          p->set_value();
          // Dropping the promise makes later loads pass unnoticed; setting it a second time would
          // throw.
          p.reset();
        }
      })),
      heap,
      [](gpointer data, GClosure*) {
        delete static_cast<std::shared_ptr<std::promise<void>>*>(data);
      },
      GConnectFlags{});
  return ready;
}

shell::Window open_page(shell::AppHandle& app, const std::string& label, const std::string& page) {
  std::future<void> ready;
  // Creating the window and connecting to its load signal share one job, so the signal is hooked
  // up before the loop moves on to other work.
  auto made = app.post_and_wait([&]() -> std::expected<shell::Window, std::string> {
    WindowOptions o;
    o.label = label;
    o.page = page;
    o.title = "Quorel";
    o.size = {480, 360};
    auto w = app.create_window(o);
    if (!w) return w;
    (void)w->with_webview([&](WebViewInfo info) { ready = next_load(info.native); });
    return w;
  });
  // The outer check covers a job that did not run, the inner one a window that was refused.
  if (!made || !*made) throw std::runtime_error("no window " + label);
  if (ready.wait_for(kDeadline) != std::future_status::ready) {
    throw std::runtime_error("the page of " + label + " did not load");
  }
  // WebKit may report the load finished before the page's module has run.
  const std::string ran = eval(app, **made, R"(
      if (!window.testPage) {
        await new Promise((resolve) => addEventListener("test-page-ready", resolve, {once: true}));
      }
      return true)");
  // eval() returns JSON text, so a script's true arrives as "true"; anything else, such as "error:
  // ...", goes into the exception.
  if (ran != "true") throw std::runtime_error("the page of " + label + " did not start: " + ran);
  return **made;
}

// Runs `body` as the body of an async function, so it may use await and return. The result is JSON
// text: the string a comes back with its quotes, and undefined as "undefined". Failures come back
// as text starting with "error: ".
std::string eval(shell::AppHandle& app, const shell::Window& window, const std::string& body) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  auto posted = app.post_and_wait([&] {
    (void)window.with_webview([&](WebViewInfo info) {
      // The callback takes over this copy and frees it. Sharing the promise keeps it alive if
      // eval() has already given up waiting when the answer comes.
      auto* heap = new std::shared_ptr<std::promise<std::string>>(done);
      webkit_web_view_call_async_javascript_function(
          static_cast<WebKitWebView*>(info.native), body.c_str(), static_cast<gssize>(body.size()),
          nullptr, nullptr, nullptr, nullptr,
          [](GObject* view, GAsyncResult* r, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::promise<std::string>>> p(
                static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
            GError* e = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), r, &e);
            if (value == nullptr) {
              (*p)->set_value(std::string("error: ") + e->message);
              g_error_free(e);
              return;
            }
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            (*p)->set_value(json != nullptr ? json : "undefined");
            g_free(json);
            g_object_unref(value);
          },
          heap);
    });
  });
  if (!posted) return "error: the loop is gone";
  if (result.wait_for(kDeadline) != std::future_status::ready) return "error: no answer in time";
  return result.get();
}

}  // namespace quorel::platform::desktop::testing
