// The updater against a loopback HTTPS feed with a test root and keys made here: what a check
// offers, what a download refuses, and the order of an install.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "minisign_test_key.hpp"
#include "quorel/desktop/updates/plugin_source.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/gemini_http_peer.hpp"
#include "quorel/testing/loopback_server.hpp"

namespace quorel::desktop::updates {
namespace {

namespace fs = std::filesystem;
namespace sf = platform::secure_files;
namespace el = platform::elevation;
using testing::http_answer;
using updater::b64;
using updater::TestKey;

// A 64-bit x86 ELF head followed by a body.
std::string installer_bytes(std::size_t size = 5000) {
  // The size must be at least 20, because bytes 18 and 19 are written without a check. The filler
  // after the head is uniform, which lets a test change one body byte and leave the format valid.
  std::string b(size, 'i');
  const char head[] = {0x7f, 'E', 'L', 'F', 2, 1};
  std::copy(std::begin(head), std::end(head), b.begin());
  b[18] = 62, b[19] = 0;
  return b;
}

// Stands in for the system's launcher and writes into the same order list as the fixture's
// callbacks, so a start can be placed among the other install steps. The list pointer must be set
// before start is called; SetUp does that.
class RecordingLauncher final : public el::Elevation {
 public:
  std::vector<std::string>* order = nullptr;
  bool fail = false;
  std::string started_bytes;
  el::StartResult start(const el::StartRequest& r) override {
    order->push_back("start");
    // What would run is what the descriptor reads.
    std::ifstream in("/proc/self/fd/" + std::to_string(r.program_fd), std::ios::binary);
    // Opening the descriptor through /proc gives a fresh read position at the start of the file,
    // so the whole content is captured wherever the descriptor itself stood. It is read before the
    // failure branch, so failed starts record their bytes too.
    started_bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (fail) return el::StartFailed{2};
    return el::Process{0};
  }
  el::WaitResult wait(el::Process) override { return el::Exited{0}; }
};

// Holds one HTTPS peer, one signing key and one list of recorded steps per test. A test sets the
// peer's answers, calls check to get an offer, then drives download and install on it and compares
// the recorded order.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; a leftover folder of the same name is
    // cleared so that counting entries starts from zero.
    temp_ = fs::temp_directory_path() /
            ("quorel-updater-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    launcher_->order = &order_;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are added back first, since a folder without write permission cannot be
    // emptied. Errors go to the code variable so that cleaning up does not fail a test that
    // passed.
    for (auto& e : fs::recursive_directory_iterator(temp_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(temp_, ec);
  }

  std::string manifest(std::string_view version, std::string_view signature,
                       std::string_view url_path = "/installer") {
    return manifest_at(version, signature, peer_.url(url_path));
  }
  static std::string manifest_at(std::string_view version, std::string_view signature,
                                 std::string_view url) {
    // Doubled braces are literal braces to fmt; the single pairs take version, URL and signature
    // in that order.
    return fmt::format(R"({{"schema": 1, "version": "{}", "installers": {{"linux-x86_64": )"
                       R"({{"url": "{}", "signature": "{}"}}}}}})",
                       version, url, signature);
  }
  // Signs the current installer_ and puts the version into the signature's trusted comment, which
  // is how a signature gets bound to one version. A test that replaces installer_ has to do so
  // before calling this.
  std::string signed_for(std::string_view version, const TestKey& key) const {
    return b64(key.signature_file(installer_, fmt::format("timestamp:1\tversion:{}", version)));
  }

  // Each call gives new parts around the shared files_, launcher_ and order_, so a fault set on
  // those reaches an update that was already offered. An empty endpoint means the peer's own
  // /latest.json.
  std::shared_ptr<UpdaterParts> parts(std::string endpoint = "") {
    auto p = std::make_shared<UpdaterParts>();
    p->settings = {endpoint.empty() ? peer_.url("/latest.json") : endpoint, b64(key_.public_file()),
                   true};
    p->agent = gemini::build_http_agent(kRequestTimeout, {nullptr, tls_});
    p->current_version = "0.2.1";
    // Reads the flag at the moment of the callback: "flag,shutdown" proves that installer_started
    // was already true when the shutdown ran, which a look after the install could not show.
    p->before_install = [this] { order_.push_back(flag_seen() + "shutdown"); };
    p->release_before_exit = [this] { order_.push_back("clean-up"); };
    p->exit_process = [this] { order_.push_back("exit"); };
    p->restart = [this] { order_.push_back("restart"); };
    p->files = files_;
    p->temp_folder = temp_;
    p->launcher = launcher_;
    return p;
  }
  std::string flag_seen() { return offer_ && offer_->installer_started() ? "flag," : ""; }

  // Checks the feed and keeps the offer.
  std::expected<std::shared_ptr<OfferedUpdate>, UpdateError> check(std::string endpoint = "") {
    auto found = PluginUpdateSource(parts(std::move(endpoint))).check();
    // Two layers are tested: the outer one is an error, the inner one a null pointer when there is
    // nothing to offer. The cast keeps the concrete type, whose installer_started the tests read.
    // A check without an offer leaves the previous offer_ in place.
    if (found && *found) offer_ = std::dynamic_pointer_cast<PluginUpdate>(*found);
    return found;
  }
  std::size_t temp_entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(temp_), {}));
  }

  // Declaration order matters from here on: tls_ and peer_ are built from ca_, and peer_ comes
  // after the answers and their mutex, so it is destroyed before the data its handler uses.
  testing::TestCa ca_;
  std::shared_ptr<gemini::TlsSettings> tls_ =
      gemini::TlsSettings::build(*gemini::tls_provider(), {{ca_.root_der()}});
  TestKey key_;
  std::string installer_ = installer_bytes();
  // Path -> raw answer; the feed's answers change per test.
  std::map<std::string, std::string> answers_;
  std::mutex answers_mutex_;
  testing::RecordingHttpsPeer peer_{
      ca_, [this](const testing::HttpRequest& r, std::size_t) {
        // The lock lets a test swap an answer while the peer is serving. Paths without an answer
        // get a 404.
        std::lock_guard lock(answers_mutex_);
        const auto it = answers_.find(std::string(r.target()));
        return it == answers_.end() ? http_answer(404, "Not Found", "") : it->second;
      }};
  void answer(const std::string& path, std::string raw) {
    std::lock_guard lock(answers_mutex_);
    answers_[path] = std::move(raw);
  }
  fs::path temp_;
  std::shared_ptr<sf::FaultySecureFiles> files_ = std::make_shared<sf::FaultySecureFiles>();
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  std::vector<std::string> order_;
  std::shared_ptr<PluginUpdate> offer_;
};

// The outer expected is the error, the inner optional tells "nothing to offer" from a version. The
// signature text is not verified at this stage: a check succeeds with it, and the verdict comes
// with the download.
TEST_F(UpdaterTest, ACheckOffersOnlyANewerVersion) {
  struct Case {
    const char* name;
    std::string manifest;
    std::expected<std::optional<std::string>, UpdateError> expected;
  };
  const std::vector<Case> cases = {
      {"a newer version", manifest("0.3.0", "c2ln"), "0.3.0"},
      {"the running version", manifest("0.2.1", "c2ln"), std::nullopt},
      {"an older one", manifest("0.1.9", "c2ln"), std::nullopt},
      {"a pre-release of the running one", manifest("0.2.1-rc.1", "c2ln"), std::nullopt},
      {"no entry for Linux",
       R"({"schema": 1, "version": "0.3.0", "installers": {"windows-x86_64": {"url": "https://a/b", "signature": "s"}}})",
       std::unexpected(UpdateError::Failed)},
      {"not a semantic version", manifest("0.3", "c2ln"), std::unexpected(UpdateError::Failed)},
      {"not JSON", "<html>", std::unexpected(UpdateError::Failed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/latest.json", http_answer(200, "OK", c.manifest));
    const auto found = check();
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (!found) {
      EXPECT_EQ(found.error(), c.expected.error());
    } else {
      // Maps a null offer to nullopt, so that both outcomes without an error compare in one line.
      EXPECT_EQ(*found ? std::optional((*found)->version()) : std::nullopt, *c.expected);
    }
  }
}

TEST_F(UpdaterTest, FeedsThatCannotBeReached) {
  // A relative Location, which must be resolved against the feed's own address.
  answer("/moved", "HTTP/1.1 302 Found\r\nLocation: /latest.json\r\nContent-Length: 0\r\n\r\n");
  answer("/latest.json", http_answer(200, "OK", manifest("0.3.0", "c2ln")));
  // Chains /loop0 to /loop6, each answer pointing to the next. Starting at /loop1 takes five
  // redirects to reach the manifest, starting at /loop0 takes six, one beyond the limit.
  for (int i = 0; i < 6; ++i) {
    answer("/loop" + std::to_string(i),
           "HTTP/1.1 301 Moved\r\nLocation: " + peer_.url("/loop" + std::to_string(i + 1)) +
               "\r\nContent-Length: 0\r\n\r\n");
  }
  answer("/loop6", http_answer(200, "OK", manifest("0.3.0", "c2ln")));
  answer("/broken", http_answer(500, "Internal", ""));

  EXPECT_EQ(check(peer_.url("/moved")).value()->version(), "0.3.0");
  EXPECT_EQ(check(peer_.url("/loop1")).value()->version(), "0.3.0");        // five hops
  EXPECT_EQ(check(peer_.url("/loop0")).error(), UpdateError::Unreachable);  // six
  EXPECT_EQ(check(peer_.url("/broken")).error(), UpdateError::Unreachable);
  EXPECT_EQ(check("https://localhost:1/latest.json").error(), UpdateError::Unreachable);  // no feed
  // Same closed port as the line above but a different error: plain HTTP is refused as a bad
  // setting, not reported as a feed that is down.
  EXPECT_EQ(check("http://localhost:1/latest.json").error(), UpdateError::Failed);
}

TEST_F(UpdaterTest, ADownloadIsVerifiedAndReportsItsPieces) {
  answer("/latest.json", http_answer(200, "OK", manifest("0.3.0", signed_for("0.3.0", key_))));
  answer("/installer", http_answer(200, "OK", installer_));
  auto offer = check().value();
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  const auto bytes =
      offer->download([&](auto received, auto total) { progress.emplace_back(received, total); });
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer_);
  ASSERT_FALSE(progress.empty());
  // The last report must carry the full count as well as the total taken from Content-Length, 5000
  // of 5000 here.
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{installer_.size()},
                                            std::optional<std::uint64_t>{installer_.size()}));

  // Without a length the total is unknown and the count still grows.
  answer("/installer", fmt::format("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "{:x}\r\n{}\r\n0\r\n\r\n",
                                   installer_.size(), installer_));
  // Emptied so that the last entry belongs to the second download. The same offer is downloaded
  // again, now from a chunked answer whose size line is hexadecimal: 5000 bytes are announced as
  // 1388.
  progress.clear();
  ASSERT_TRUE(
      offer->download([&](auto received, auto total) { progress.emplace_back(received, total); }));
  EXPECT_EQ(progress.back(),
            std::make_pair(std::uint64_t{installer_.size()}, std::optional<std::uint64_t>{}));
}

TEST_F(UpdaterTest, DownloadsThatAreRefused) {
  const TestKey other;
  std::string not_elf = installer_;
  // Damages the ELF magic. The signature in the last case still covers the intact installer_, so
  // expecting Failed and not Untrusted means that the format is judged ahead of the signature.
  not_elf[1] = 'X';
  struct Case {
    const char* name;
    std::string signature;
    std::string body;
    UpdateError expected;
  };
  const std::vector<Case> cases = {
      {"another key", signed_for("0.3.0", other), installer_, UpdateError::Untrusted},
      {"not base64", "%%%", installer_, UpdateError::Untrusted},
      {"signed for another version", signed_for("0.3.1", key_), installer_, UpdateError::Untrusted},
      {"no signed version", b64(key_.signature_file(installer_, "timestamp:1")), installer_,
       UpdateError::Untrusted},
      {"not an executable of Linux", signed_for("0.3.0", key_), not_elf, UpdateError::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/latest.json", http_answer(200, "OK", manifest("0.3.0", c.signature)));
    answer("/installer", http_answer(200, "OK", c.body));
    // The check has to succeed in each case, even for the signature that is not base64; the
    // refusal belongs to the download.
    auto offer = check().value();
    // A null progress callback is allowed.
    EXPECT_EQ(offer->download(nullptr).error(), c.expected);
  }
}

// A feed whose installer comes in pieces, one each time the test allows it.
class SlowFeed {
 public:
  // The server is the last member, so its handler finds the others constructed, and it is
  // destroyed before them.
  SlowFeed(const testing::TestCa& ca, std::string installer, std::size_t pieces)
      : installer_(std::move(installer)),
        pieces_(pieces),
        server_(ca.issue_localhost(), [this](testing::LoopbackConnection& c) { serve(c); }) {}
  // Releases a handler still waiting for its next piece. In the "nothing for 30 s" case the second
  // piece is held back, and without this the shutdown could last until the ten-second limit in
  // serve.
  ~SlowFeed() { allow(pieces_); }

  std::string url(std::string_view path) const { return server_.url("https", "localhost", path); }
  // Set after construction because the manifest contains this server's own URL, known once it is
  // running.
  void set_manifest(std::string manifest) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
  }
  // Takes the total number of pieces that may go, not an increment: allow(3) releases pieces 0, 1
  // and 2.
  void allow(std::size_t pieces) {
    std::lock_guard lock(mutex_);
    allowed_ = pieces;
    cv_.notify_all();
  }

 private:
  void serve(testing::LoopbackConnection& c) {
    const auto request = c.read_request();
    if (!request) return;
    if (request->target() == "/latest.json") {
      std::lock_guard lock(mutex_);
      (void)c.write_raw(http_answer(200, "OK", manifest_));
      return;
    }
    // The full length is announced before the first piece, so a client that gets fewer bytes can
    // tell that the installer is incomplete.
    if (!c.write_raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer_.size()) +
                     "\r\n\r\n")) {
      return;
    }
    const std::size_t size = installer_.size() / pieces_;
    for (std::size_t k = 0; k < pieces_; ++k) {
      {
        std::unique_lock lock(mutex_);
        // Ten seconds of real time bound the wait, so a test that stops early cannot hang the
        // server. The inner scope drops the lock before the write, which may block.
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return allowed_ > k; })) return;
      }
      // The last piece takes the remainder of the division: 10 bytes in 3 pieces go as 3, 3 and 4.
      const std::size_t end = k + 1 == pieces_ ? installer_.size() : (k + 1) * size;
      if (!c.write_raw(std::string_view(installer_).substr(k * size, end - k * size))) return;
    }
  }

  std::string installer_;
  std::size_t pieces_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string manifest_;
  std::size_t allowed_ = 0;
  testing::LoopbackServer server_;
};

// The fake clock, counting what one thread reads of it: a reading after a piece arrived is the
// download arming its wait for the next (the wait before is gone by then), so the test moves the
// time only once that is armed.
class WatchedClock final : public base::Clock {
 public:
  base::Instant elapsed() const override {
    // Until watch is called the stored id matches no running thread, so nothing is counted.
    // Readings by other threads pass through uncounted and cannot be mistaken for the download
    // arming a wait.
    if (std::this_thread::get_id() == watched_) {
      std::lock_guard lock(mutex_);
      ++readings_;
      cv_.notify_all();
    }
    return inner_.elapsed();
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  base::Instant deadline) const override {
    // Waits go to the inner clock, so deadlines follow the time the test advances; cv_ serves the
    // reading counter alone.
    inner_.wait_until(lock, cv, deadline);
  }
  void notify_all(std::condition_variable& cv) const override { inner_.notify_all(cv); }

  void watch(std::thread::id id) { watched_ = id; }
  std::size_t readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
  }
  // Returns false after ten real seconds without a further reading, which turns a stuck download
  // into a failed assertion.
  bool wait_readings_beyond(std::size_t n) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return readings_ > n; });
  }
  void advance(base::Duration d) { inner_.advance(d); }

 private:
  testing::FakeClock inner_;
  std::atomic<std::thread::id> watched_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable std::size_t readings_ = 0;
};

// A download may take long while its pieces keep coming; a wait of 30 s for the next one ends
// it, and so does the half hour that bounds the whole installer.
TEST_F(UpdaterTest, ASlowInstallerArrivesWhileItKeepsComing) {
  using namespace base::literals;
  struct Case {
    const char* name;
    std::size_t pieces;
    base::Duration gap;  // between two pieces, in virtual time
    bool arrives;
  };
  // The first case spends 3 gaps, 75 s in all. The third keeps each gap under 30 s, yet its 79
  // gaps add up to 1975 s; the 1800 s bound is reached at the 72nd, so the download ends before
  // the last pieces are sent.
  const Case cases[] = {
      {"four pieces 25 s apart", 4, 25_s, true},
      {"nothing for 30 s", 2, 30_s, false},
      {"pieces 25 s apart for more than 30 minutes", 80, 25_s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before signed_for, which signs installer_. At 100 bytes a piece the division is
    // exact, so received bytes divided by the size count whole pieces.
    installer_ = installer_bytes(c.pieces * 100);
    SlowFeed feed(ca_, installer_, c.pieces);
    feed.set_manifest(manifest_at("0.3.0", signed_for("0.3.0", key_), feed.url("/installer")));
    auto clock = std::make_shared<WatchedClock>();
    auto p = parts(feed.url("/latest.json"));
    // Replaces the agent with one timed by the watched clock, keeping the test root, so that the
    // timeouts run in virtual time.
    p->agent = gemini::build_http_agent(kRequestTimeout,
                                        {std::make_shared<gemini::ClockTimers>(clock), tls_});
    auto offer = PluginUpdateSource(p).check().value();
    ASSERT_TRUE(offer);

    std::mutex m;
    std::condition_variable cv;
    std::size_t pieces_in = 0;
    std::size_t readings_then = 0;  // the clock's readings when the last piece came
    std::optional<std::expected<std::vector<std::uint8_t>, UpdateError>> result;
    const std::size_t size = installer_.size() / c.pieces;
    std::thread downloader([&] {
      // Has to run on the downloading thread and before the download. The check was made earlier
      // on the test's thread, so its readings are not counted.
      clock->watch(std::this_thread::get_id());
      auto r = offer->download([&](std::uint64_t received, std::optional<std::uint64_t>) {
        std::lock_guard lock(m);
        pieces_in = received / size;
        // Taken in the same locked step as the piece count, so the two belong together; a later
        // reading is then the wait for the next piece.
        readings_then = clock->readings();
        cv.notify_all();
      });
      std::lock_guard lock(m);
      result = std::move(r);
      cv.notify_all();
    });
    // Each piece goes once the one before has arrived and `gap` of virtual time has passed.
    for (std::size_t k = 1; k <= c.pieces; ++k) {
      std::unique_lock lock(m);
      // Also wakes on a result, because a download that timed out will not report another piece.
      // For the first piece the condition holds at once.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10),
                              [&] { return result || pieces_in >= k - 1; }));
      if (result) break;
      const std::size_t readings = readings_then;
      // The progress callback and the final result need this mutex, so it is released before
      // waiting on the downloading thread.
      lock.unlock();
      if (k > 1) {
        // Without this wait the time could move before the next deadline is set; that deadline
        // would then start from the later time and the gap would not count against it.
        ASSERT_TRUE(clock->wait_readings_beyond(readings));
        clock->advance(c.gap);
      }
      // With a 30 s gap just the first piece is released. Sending the second after the advance
      // would let its arrival race the timeout.
      if (k == 1 || c.gap < 30_s) feed.allow(k);
    }
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return result.has_value(); }));
    }
    // After the join no other thread touches the result, so it is read below without the lock.
    downloader.join();
    EXPECT_EQ(result->has_value(), c.arrives);
    if (result->has_value()) {
      EXPECT_EQ(std::string((*result)->begin(), (*result)->end()), installer_);
    } else {
      // Both limits, the wait for one piece and the bound for the whole, end with the same error.
      EXPECT_EQ(result->error(), UpdateError::Unreachable);
    }
  }
}

TEST_F(UpdaterTest, InstallRunsTheStepsInOrderFromTheCheckedFile) {
  testing::CapturedLog log;
  answer("/latest.json", http_answer(200, "OK", manifest("0.3.0", signed_for("0.3.0", key_))));
  answer("/installer", http_answer(200, "OK", installer_));
  auto offer = check().value();
  auto bytes = offer->download(nullptr).value();
  ASSERT_TRUE(offer->install(std::move(bytes)));
  // The order is the contract: the flag is up before the shutdown, resources are released before
  // the new program starts, and the exit follows a successful start.
  EXPECT_EQ(order_, (std::vector<std::string>{"flag,shutdown", "clean-up", "start", "exit"}));
  // Read through the descriptor given to the launcher, so it checks what would run and not just
  // what was downloaded.
  EXPECT_EQ(launcher_->started_bytes, installer_);
  EXPECT_EQ(log.lines().size(), 0u);
}

TEST_F(UpdaterTest, AnInstallerThatDoesNotStartAfterTheStopRestartsTheProgram) {
  testing::CapturedLog log;
  launcher_->fail = true;
  answer("/latest.json", http_answer(200, "OK", manifest("0.3.0", signed_for("0.3.0", key_))));
  answer("/installer", http_answer(200, "OK", installer_));
  auto offer = check().value();
  // By the time the start fails the program has already been shut down, so it cannot simply carry
  // on: the error is returned and restart takes the place of exit.
  EXPECT_EQ(offer->install(offer->download(nullptr).value()), std::unexpected(UpdateError::Failed));
  EXPECT_EQ(order_, (std::vector<std::string>{"flag,shutdown", "clean-up", "start", "restart"}));
  EXPECT_EQ(log.count("updates: installer not started, restarting"), 1u);
}

TEST_F(UpdaterTest, AWrittenInstallerChangedBeforeItsStartIsUntrusted) {
  answer("/latest.json", http_answer(200, "OK", manifest("0.3.0", signed_for("0.3.0", key_))));
  answer("/installer", http_answer(200, "OK", installer_));
  auto offer = check().value();
  auto bytes = offer->download(nullptr).value();
  // Acts when the written installer is read back, which falls between writing and starting it. One
  // byte at offset 100 changes, far behind the ELF head and with the length kept, so the format
  // check cannot be what refuses it.
  files_->before = [this](sf::Op op) {
    if (op != sf::Op::ReadAll) return;
    for (const auto& folder : fs::directory_iterator(temp_)) {
      for (const auto& file : fs::directory_iterator(folder)) {
        std::fstream f(file.path(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('X');
      }
    }
  };
  EXPECT_EQ(offer->install(std::move(bytes)), std::unexpected(UpdateError::Untrusted));
  EXPECT_TRUE(order_.empty());  // no stop, no start
  // The refusal also removes the folder made for the installer.
  EXPECT_EQ(temp_entries(), 0u);
  EXPECT_FALSE(offer_->installer_started());
}

TEST_F(UpdaterTest, TheUpdateServiceShowsTheRefusalAsAnAvailableUpdateWithItsError) {
  // Signed with a fresh key that differs from the public key in the settings, so the check
  // succeeds and the download is refused.
  answer("/latest.json", http_answer(200, "OK", manifest("0.3.0", signed_for("0.3.0", TestKey()))));
  answer("/installer", http_answer(200, "OK", installer_));
  std::vector<UpdateStatus> published;
  std::mutex m;
  UpdateServiceParts sp;
  sp.source = std::make_unique<PluginUpdateSource>(parts());
  sp.busy = [] { return false; };
  sp.publisher = [&](const UpdateStatus& s) {
    std::lock_guard lock(m);
    published.push_back(s);
  };
  std::vector<std::thread> threads;
  // The test keeps the threads itself so that it can join them; true reports that the thread was
  // started.
  sp.start_thread = [&](std::string, std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  };
  sp.supported = true;
  UpdateService service(std::move(sp));
  ASSERT_TRUE(service.check_step());
  // True means that the install was begun. Its failure shows up in the status later.
  ASSERT_TRUE(service.install());
  // The status is final once the threads have ended; reading it earlier could catch an
  // intermediate stage.
  for (auto& t : threads) t.join();
  const auto s = service.status();
  // The update stays on offer next to its error, and the empty order list shows that the refusal
  // came before the shutdown callback.
  EXPECT_EQ(s.stage, UpdateStage::Available);
  EXPECT_EQ(s.error, UpdateError::Untrusted);
  EXPECT_TRUE(order_.empty());
}

}  // namespace
}  // namespace quorel::desktop::updates
