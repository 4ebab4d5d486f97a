// Real windows under Xvfb over the test pages: page calls through the grant check, events and
// channels into the page, the content policy, and pages from anywhere else.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "desktop_fixture.hpp"
#include "quorel/platform/desktop/gtk_desktop.hpp"

namespace quorel::platform::desktop::testing {
namespace {

using nlohmann::json;

// The environments of this process's web processes, each as its NUL-separated text.
std::vector<std::string> web_process_environments() {
  // Walks /proc and keeps the direct children of this process that carry the web process's name.
  // An entry without a readable comm file, such as a process that has just ended, is passed over,
  // and an unreadable /proc gives an empty list, so callers check for that first.
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string dir = entry.path().string();
    std::ifstream comm(dir + "/comm");
    std::string name;
    // The kernel cuts names in comm to 15 characters, which is why the last letters are absent
    // here.
    if (!std::getline(comm, name) || name != "WebKitWebProces") continue;
    std::ifstream status(dir + "/status");
    std::string line;
    bool ours = false;
    while (std::getline(status, line)) {
      // The number follows a tab, which stoi skips: "PPid:\t1234" gives 1234.
      if (line.starts_with("PPid:")) ours = std::stoi(line.substr(5)) == getpid();
    }
    if (!ours) continue;
    std::ifstream environ(dir + "/environ", std::ios::binary);
    found.emplace_back(std::istreambuf_iterator<char>(environ), std::istreambuf_iterator<char>());
  }
  return found;
}

// Whether a process's environment (its /proc environ) holds `variable` ("NAME=value").
bool holds(const std::string& env, std::string_view variable) {
  // Splits at the NULs and compares whole entries, so LP_NUM_THREADS=2 is not found in
  // LP_NUM_THREADS=24.
  std::istringstream in(env);
  for (std::string v; std::getline(in, v, '\0');) {
    if (v == variable) return true;
  }
  return false;
}

// The JSON of an eval's answer; a failure (and null) when it is not JSON.
json parsed(const std::string& text) {
  // With exceptions turned off, bad text gives a discarded value, which is turned into a test
  // failure showing the text instead of an exception that ends the test.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << text;
    return nullptr;
  }
  return value;
}

// Each test gets a fresh world with the test commands installed, opens its pages with open_page
// and runs scripts in them with eval. Scripts answer in JSON text, which parsed turns into values,
// so that key order and spacing do not matter in comparisons.
class GtkPages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!ensure_window_manager(why)) GTEST_SKIP() << why;
    if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";
    world.builder().invoke_handler(&test_commands);
  }
  GtkWorld world;
};

TEST_F(GtkPages, ACallGetsItsAnswerOrThePlainErrorString) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    EXPECT_EQ(parsed(eval(app, main, "return window.testPage")),
              json::parse(R"({"view":"main","bridge":"object","moduleRan":true})"));
    EXPECT_EQ(
        parsed(eval(app, main, R"(return await window.__quorel.invoke("echo", {a: 1, s: "x"}))")),
        json::parse(R"({"a":1,"s":"x"})"));
    // NAME is a placeholder for the command. The answer lists the type of what was thrown, whether
    // it is an Error, and the value itself: pages must get a plain string to compare, not an Error
    // object.
    const std::string failure = R"(
      try { await window.__quorel.invoke(NAME, {}); return "resolved"; }
      catch (e) { return [typeof e, e instanceof Error, e]; })";
    auto rejected = [&](const std::string& name) {
      std::string body = failure;
      // dump() writes the name as a quoted and escaped literal, valid in JavaScript: fail becomes
      // "fail" in the script. The 4 is the length of NAME.
      body.replace(body.find("NAME"), 4, json(name).dump());
      return parsed(eval(app, main, body));
    };
    EXPECT_EQ(rejected("fail"), json::parse(R"(["string", false, "engine_stopped"])"));
    // A command that does not exist is refused with the same message as one that is not granted.
    EXPECT_EQ(rejected("typo_command"),
              json::parse(R"(["string", false, "Command typo_command not allowed by ACL"])"));
    EXPECT_EQ(parsed(eval(app, main, R"(return await window.__quorel.invoke("main_only", {}))")),
              "main");
  });
}

TEST_F(GtkPages, TheBridgeNamesLinuxAndThePageCannotChangeIt) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    // Writing to a read-only property throws only in strict mode and is silently ignored
    // otherwise, so the write sits in a strict function of its own. The second read shows that the
    // value stayed, whatever the write did.
    EXPECT_EQ(parsed(eval(app, main, R"(
      const before = window.__quorel.platform;
      let refused = false;
      try { (() => { "use strict"; window.__quorel.platform = "windows"; })(); }
      catch (e) { refused = e instanceof TypeError; }
      return [before, window.__quorel.platform, refused])")),
              json::parse(R"(["linux", "linux", true])"));
  });
}

TEST_F(GtkPages, TheBubbleIsRefusedWhatOnlyMainMayCall) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    shell::Window bubble = open_page(app, "bubble", "index.html?view=bubble");
    EXPECT_EQ(parsed(eval(app, bubble, "return window.testPage.view")), "bubble");
    const std::string call = R"(
      try { return {ok: await window.__quorel.invoke(NAME, {})}; }
      catch (e) { return {error: e}; })";
    // One call: the command, the window it comes from and the JSON expected back. main_only is
    // called from both windows to show that the window decides, and echo from the bubble to show
    // that the bubble is not simply refused everything.
    struct Case {
      const char* command;
      const shell::Window* window;
      const char* answer;
    } cases[] = {
        {"main_only", &main, R"({"ok":"main"})"},
        {"main_only", &bubble, R"({"error":"Command main_only not allowed by ACL"})"},
        {"plugin:window|close", &bubble,
         R"({"error":"Command plugin:window|close not allowed by ACL"})"},
        {"plugin:window|minimize", &bubble,
         R"({"error":"Command plugin:window|minimize not allowed by ACL"})"},
        {"echo", &bubble, R"({"ok":{}})"},
    };
    for (const Case& c : cases) {
      // A fresh copy each time, because replacing NAME uses up the placeholder.
      std::string body = call;
      body.replace(body.find("NAME"), 4, json(c.command).dump());
      EXPECT_EQ(parsed(eval(app, *c.window, body)), json::parse(c.answer))
          << c.command << " from " << c.window->label();
    }
  });
}

TEST_F(GtkPages, EventsAndChannelMessagesArriveIntact) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    // Each eval is a separate function body, so what later ones need is kept on window. Waiting
    // for listen ensures that the listener is in place before the event is emitted.
    ASSERT_EQ(eval(app, main, R"(
      window.got = [];
      window.stop = await window.__quorel.listen("test:event", (p) => window.got.push(p));
      return true)"),
              "true");
    // Quotes, a backslash, the two separators JavaScript once refused in strings, markup that
    // would end a script element, and text outside the BMP.
    const json payload = {{"text", "say \"hi\" \\ \u2028 \u2029 </script> \U0001F600"},
                          {"n", 3},
                          {"list", {nullptr, true, "'"}}};
    // emit takes JSON text, so the payload goes in as a dump and must come out in the page as an
    // equal value.
    ASSERT_TRUE(app.emit("test:event", payload.dump()));
    // Looks once a frame, for 200 frames at most, and returns early once something has arrived.
    // The whole list is returned, so an event delivered twice by then fails the comparison too.
    const std::string wait = R"(
      for (let i = 0; i < 200 && window.got.length < 1; i++) await new Promise(requestAnimationFrame);
      return window.got)";
    EXPECT_EQ(parsed(eval(app, main, wait)), json::array({payload}));

    // After unlisten nothing more arrives; an event nobody listens to is never sent.
    ASSERT_EQ(eval(app, main, "await window.stop(); return true"), "true");
    // Sent after stop has finished. The page then lets a frame pass, and its list must still hold
    // only the first event.
    ASSERT_TRUE(app.emit("test:event", "1"));
    ASSERT_TRUE(app.emit("other:event", "2"));
    EXPECT_EQ(parsed(eval(app, main,
                          "await new Promise(requestAnimationFrame); return window.got.length")),
              1);

    // The channel object travels as an ordinary argument of the call. The expected list also fixes
    // the order of the two messages, and the quotes in the second show that its text is escaped
    // properly.
    EXPECT_EQ(parsed(eval(app, main, R"(
      const got = [];
      const channel = window.__quorel.channel((m) => got.push(m));
      await window.__quorel.invoke("channel", {onMessage: channel});
      for (let i = 0; i < 200 && got.length < 2; i++) await new Promise(requestAnimationFrame);
      return got)")),
              json::parse(R"([{"n":1},{"n":2,"text":"\"quoted\""}])"));
  });
}

TEST_F(GtkPages, ThePolicyStopsInsertedScriptsAndForeignImages) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    // The violation listener goes in first, as the inserted script is refused as soon as it is
    // appended. The page's own image is the counterpart that must load, showing that the policy
    // does not stop images altogether. The foreign address could also fail for want of a server,
    // so the img-src violation is what proves that the policy refused it. Violations are sorted
    // because the order of the two reports is not fixed.
    const json seen = parsed(eval(app, main, R"(
      const violations = [];
      document.addEventListener("securitypolicyviolation",
                                (e) => violations.push(e.violatedDirective.split(" ")[0]));
      window.inlineRan = false;
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.body.append(script);
      const image = new Image();
      const loaded = new Promise((resolve) => { image.onload = () => resolve("loaded");
                                                 image.onerror = () => resolve("refused"); });
      image.src = "https://127.0.0.1:9/pixel.png";
      document.body.append(image);
      const own = new Image();
      const ownLoaded = new Promise((resolve) => { own.onload = () => resolve("loaded");
                                                   own.onerror = () => resolve("refused"); });
      own.src = "/assets/dot-Lx2b7Y0q.svg";
      const result = {image: await loaded, own: await ownLoaded};
      for (let i = 0; i < 200 && violations.length < 2; i++) await new Promise(requestAnimationFrame);
      return {...result, violations: violations.sort(), inlineRan: window.inlineRan};)"));
    EXPECT_EQ(seen, json::parse(R"({"image":"refused","own":"loaded",
                                    "violations":["img-src","script-src-elem"],"inlineRan":false})"));
  });
}

TEST_F(GtkPages, APageFromAnywhereElseCallsNothing) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    // A remote page, as if the navigation guard had been passed: it has no bridge, and what it
    // posts to the handler itself is refused by the grants.
    std::future<void> ready;
    // WebKit may only be touched on the loop's thread. post_and_wait comes back when the work is
    // done, so ready is set before this thread waits on it.
    ASSERT_TRUE(app.post_and_wait([&] {
      (void)main.with_webview([&](WebViewInfo info) {
        auto* view = static_cast<WebKitWebView*>(info.native);
        // Matching on both the signal and the data pointer stored under "quorel-window" takes off
        // our own decide-policy handlers and leaves the view's other handlers connected.
        g_signal_handlers_disconnect_matched(
            view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
            g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr,
            g_object_get_data(G_OBJECT(view), "quorel-window"));
        // Asked for before the load starts, so that its end cannot be missed.
        ready = next_load(view);
        // The second address becomes the page's base and origin, so the page counts as remote
        // without any network.
        webkit_web_view_load_html(view, "<p>elsewhere</p>", "https://remote.invalid/");
      });
    }));
    ASSERT_EQ(ready.wait_for(kDeadline), std::future_status::ready);
    // Posts a command name and its arguments as JSON text straight to the message handler, as
    // there is no bridge to do it. The refusal arrives as the message of an Error and is itself
    // JSON text, hence the inner quotes in the expected value.
    EXPECT_EQ(parsed(eval(app, main, R"(
      const handler = window.webkit.messageHandlers.quorel;
      let answer;
      try { answer = {ok: await handler.postMessage(["echo", "{}"])}; }
      catch (e) { answer = {error: e.message}; }
      return [location.origin, typeof window.__quorel, answer])")),
              json::parse(R"(["https://remote.invalid", "undefined",
                              {"error":"\"Command echo not allowed by ACL\""}])"));
  });
}

TEST_F(GtkPages, OurPageCannotLeaveNorOpenWindows) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    // Navigation does not happen at once, so 30 frames pass before the origin is read: a page that
    // was allowed to leave would have had time to start. window.open gives null when no window was
    // made.
    EXPECT_EQ(eval(app, main, R"(
      const opened = window.open("https://example.invalid/");
      location.href = "https://example.invalid/";
      for (let i = 0; i < 30; i++) await new Promise(requestAnimationFrame);
      return [opened === null, location.origin])"),
              R"([true,"quorel://app"])");
  });
}

// The web processes collect their whole heap each time: with young collections only, their memory
// grew all through a long call.
TEST_F(GtkPages, WebProcessesCollectTheirWholeHeapEachTime) {
  world.run(test_context(), [](shell::AppHandle& app) {
    (void)open_page(app, "main", "index.html");
    // /proc shows the environment a process was started with, so this checks what the web process
    // got at its start. The page is opened first so that there is such a process.
    const auto environments = web_process_environments();
    // A loop over an empty list would pass without checking anything.
    ASSERT_FALSE(environments.empty());
    for (const std::string& env : environments) EXPECT_TRUE(holds(env, "JSC_useGenerationalGC=0"));
  });
}

TEST_F(GtkPages, ViewsCompositeThroughGlOnlyWhereAGpuDrawsIt) {
  world.run(test_context(), [](shell::AppHandle& app) {
    shell::Window main = open_page(app, "main", "index.html");
    // Stays empty if the view is never reached, which the check below tells apart from a real
    // policy.
    std::optional<WebKitHardwareAccelerationPolicy> policy;
    (void)app.post_and_wait([&] {
      (void)main.with_webview([&](WebViewInfo info) {
        policy = webkit_settings_get_hardware_acceleration_policy(
            webkit_web_view_get_settings(static_cast<WebKitWebView*>(info.native)));
      });
    });
    ASSERT_TRUE(policy.has_value());
    const auto environments = web_process_environments();
    ASSERT_FALSE(environments.empty());
    // The same test runs on machines with and without a GPU: gl_runs_on_gpu looks at this
    // process's own setting and the device folder, and its answer picks the expectation.
    if (gl_runs_on_gpu(g_getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri")) {
      EXPECT_NE(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    } else {
      // NEVER alone is not enough here: the web processes must also have been started with the
      // settings for drawing on the CPU.
      EXPECT_EQ(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      // A page that stays composited is painted on the CPU, not through GL drawn by the CPU, and
      // composited by Mesa on two threads.
      for (const std::string& env : environments) {
        EXPECT_TRUE(holds(env, "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"));
        EXPECT_TRUE(holds(env, "LP_NUM_THREADS=2"));
      }
    }
    // Drawn without GL, the page still draws its frames.
    EXPECT_EQ(eval(app, main, R"(
      for (let i = 0; i < 3; i++) await new Promise(requestAnimationFrame);
      return document.visibilityState)"),
              R"("visible")");
  });
}

}  // namespace
}  // namespace quorel::platform::desktop::testing
