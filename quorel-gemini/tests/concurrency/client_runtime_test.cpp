/*
 * Tests ClientRuntime and its BlockingPool with real threads, and lets sessions run on a fake
 * clock where one is needed. Jobs report back through a base::channel, and recv_real turns a
 * message that never arrives into a failed check instead of a hang. Gates hold jobs at a known
 * point, so that pool growth and shutdown are observed in a fixed state and not by sleeping. The
 * last test brings two sessions to different phases before it stops the runtime under them.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "quorel/base/channel.hpp"
#include "quorel/gemini/runtime.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/gemini_fakes.hpp"
#include "quorel/testing/gemini_frames.hpp"
#include "quorel/testing/loopback_server.hpp"

namespace quorel::gemini {
namespace {

using core::SessionEvent;
using namespace base::literals;

// Waits on the system clock, since the fake clock moves only when a test advances it. An error
// from recv_until becomes nullopt, which compares unequal to an expected value.
template <class T>
std::optional<T> recv_real(base::Receiver<T>& rx) {
  auto r = rx.recv_until(*base::system_clock(), base::system_clock()->elapsed() + 10_s);
  if (!r) return std::nullopt;
  return std::move(*r);
}

TEST(ClientRuntime, WorkersAndBlockingThreadsCarryTheClientName) {
  ClientRuntime runtime(ClientRuntime::Options{});
  auto [tx, rx] = base::channel<std::string>();
  auto sender = tx;
  boost::asio::post(runtime.executor(),
                    [sender]() mutable { sender.send(std::string(base::current_thread_name())); });
  ASSERT_TRUE(runtime.spawn_blocking(
      [sender]() mutable { sender.send(std::string(base::current_thread_name())); }));
  EXPECT_EQ(recv_real(rx), "quorel-client");
  EXPECT_EQ(recv_real(rx), "quorel-client");
}

// Three jobs held at a gate: the pool grows to its bound, and what does not fit waits its turn.
TEST(ClientRuntime, TheBlockingPoolGrowsWhileItsThreadsAreBusy) {
  // With a bound of 8 the three jobs get three threads; with a bound of 1 one job is held and two
  // stay queued.
  for (const std::size_t max_threads : {std::size_t{8}, std::size_t{1}}) {
    SCOPED_TRACE(max_threads);
    BlockingPool pool("quorel-client", max_threads, 10_s);
    testing::Gate gate;
    gate.close();
    auto [tx, rx] = base::channel<int>();
    auto sender = tx;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.spawn([&gate, sender, i]() mutable {
        gate.pass();
        sender.send(i);
      }));
    }
    const std::size_t running = std::min<std::size_t>(max_threads, 3);
    // The count is read only once the jobs stand at the gate, when the threads are known to be
    // busy.
    ASSERT_TRUE(gate.wait_held(running));
    EXPECT_EQ(pool.threads(), running);
    gate.open();
    // Jobs on several threads may finish in any order, so only arrival is checked. The value 0
    // passes too, because the optional is tested and not the number.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(recv_real(rx));
    pool.shutdown();
    EXPECT_FALSE(pool.spawn([] {}));
  }
}

// A task dropped by the shutdown ends without queueing Ended, in whatever phase it was.
TEST(ClientRuntime, ShutdownDropsRunningSessionsWithoutAnEnd) {
  testing::TestCa ca;
  auto clock = std::make_shared<testing::FakeClock>();
  ClientRuntime runtime({.workers = 2,
                         .clock = clock,
                         .tls = TlsSettings::build(*tls_provider(), {{ca.root_der()}})});
  testing::LoopbackServer server(ca.issue_localhost(), [](testing::LoopbackConnection& c) {
    if (!testing::upgrade_by_hand(c)) return;
    testing::RawFrameReader frames(c);
    if (!frames.next()) return;
    c.write_raw(testing::server_frame(1, R"({"setupComplete":{}})"));
    c.hold();
  });
  Endpoints endpoints = gemini_endpoints();
  endpoints.live_websocket = server.url("wss", "localhost");
  auto held_key = testing::ScriptedKeySource::key("k");
  held_key->gate().close();
  GeminiLiveConnector streaming(runtime.session_spawner(), endpoints, gemini_config_defaults(),
                                testing::ScriptedKeySource::key("k"), nullptr);
  GeminiLiveConnector reading_key(runtime.session_spawner(), endpoints, gemini_config_defaults(),
                                  held_key, nullptr);

  auto ready = streaming.open_live_session({"de", std::nullopt});
  auto [tx, rx] = base::channel<bool>();
  ready.events->set_notifier([sender = tx]() mutable { sender.try_send(true); });
  ASSERT_TRUE(recv_real(rx));
  // Ready is taken out here, so that an empty queue after the shutdown proves that no end was
  // added.
  EXPECT_EQ(ready.events->try_next(), SessionEvent(SessionEvent::Ready{}));
  auto waiting = reading_key.open_live_session({"de", std::nullopt});
  ASSERT_TRUE(held_key->gate().wait_held());

  // A second thread opens the gate because this one is busy inside shutdown().
  std::thread opener([&] { held_key->gate().open(); });  // the job ends during the shutdown
  runtime.shutdown();
  opener.join();
  EXPECT_EQ(ready.events->try_next(), std::nullopt);
  EXPECT_EQ(waiting.events->try_next(), std::nullopt);

  // After the shutdown a new session is never started.
  auto late = streaming.open_live_session({"de", std::nullopt});
  // The refusal is NotReady and not Closed: this session neither became ready nor ended.
  EXPECT_EQ(late.audio->send_audio({}), std::unexpected(core::SendRefusal::NotReady));
  EXPECT_EQ(late.events->try_next(), std::nullopt);
}

}  // namespace
}  // namespace quorel::gemini
