// The refresh loop of "quorel-model" in virtual time against a loopback raw-file host: when each
// fetch starts, with and without refusals of the model. Each fetch takes 10 s of virtual time, so
// "after the fetch began" and "after it ended" differ.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "../desktop_world.hpp"
#include "../remote_documents.hpp"
#include "quorel/desktop/translation_model.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::desktop {
namespace {

using namespace base::literals;
using base::Instant;

constexpr base::Duration kFetchTakes = 10_s;

class ModelRefreshTest : public ::testing::Test {
 protected:
  // Each request: when it came (virtual time), then `on_fetch` with its index, then 10 s pass and
  // the answer is the document of the moment.
  void start(std::function<void(std::size_t)> on_fetch = {}) {
    on_fetch_ = std::move(on_fetch);
    peer_ = std::make_unique<testing::RecordingHttpsPeer>(
        ca_, [this](const testing::HttpRequest& request, std::size_t index) {
          std::string body;
          {
            std::lock_guard lock(mutex_);
            fetched_at_.push_back(clock_->elapsed());
            targets_.emplace_back(request.target());
            body = document_;
          }
          if (on_fetch_) on_fetch_(index);
          clock_->advance(kFetchTakes);
          std::string answer = docs::ok(body);
          {
            std::lock_guard lock(mutex_);
            ++answered_;
          }
          fetched_.notify_all();
          return answer;
        });
    loop_ = std::jthread([this](std::stop_token stop) {
      model_refresh_loop(*service_, {docs::host_of(*peer_), docs::trusting(ca_), clock_}, stop);
    });
  }

  void TearDown() override {
    if (!loop_.joinable()) return;
    loop_.request_stop();
    slot().mark_rejected(slot().current());  // ends the wait for a refusal at once
    loop_.join();
  }

  gemini::ModelSlot& slot() { return *service_->model_slot(); }

  // Waits (real time, bounded) until `n` fetches were answered and the loop waits on the clock.
  bool fetched(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!fetched_.wait_for(lock, std::chrono::seconds(10), [&] { return answered_ >= n; })) {
      return false;
    }
    lock.unlock();
    return clock_->wait_blocked(1);
  }
  std::vector<Instant> fetched_at() {
    std::lock_guard lock(mutex_);
    return fetched_at_;
  }
  void serve(std::string document) {
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
  }

  world::TempFolder data_;
  testing::CapturedLog log_;
  testing::TestCa ca_;
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::shared_ptr<TranslationModelService> service_ = std::make_shared<TranslationModelService>(
      store::model_file_path(data_.path),
      TranslationModelService::Options{.shipped = docs::model("2026-12-15", "models/a-live")});
  std::mutex mutex_;
  std::condition_variable fetched_;
  std::vector<Instant> fetched_at_;
  std::vector<std::string> targets_;
  std::size_t answered_ = 0;
  std::string document_ = docs::model("2026-12-15", "models/a-live");
  std::function<void(std::size_t)> on_fetch_;
  std::unique_ptr<testing::RecordingHttpsPeer> peer_;
  std::jthread loop_;
};

TEST_F(ModelRefreshTest, FetchesAtStartAndAPeriodAfterEachFetchEnded) {
  start();
  ASSERT_TRUE(fetched(1));
  EXPECT_EQ(clock_->next_deadline(), kFetchTakes + kModelRefreshPeriod);
  for (std::size_t n = 2; n <= 3; ++n) {
    ASSERT_TRUE(clock_->step());
    ASSERT_TRUE(fetched(n));
  }
  EXPECT_EQ(fetched_at(), (std::vector<Instant>{0_s, 43'210_s, 86'420_s}));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(targets_[0], "/quorel-app/quorel/main/data/model.json");
}

TEST_F(ModelRefreshTest, RefusalDuringAFetchBringsTheNextOneSixtySecondsAfterItBegan) {
  start([this](std::size_t index) {
    if (index == 1) slot().mark_rejected("models/a-live");
  });
  ASSERT_TRUE(fetched(1));
  ASSERT_TRUE(clock_->step());  // to 43,210 s: the second fetch, refused meanwhile
  ASSERT_TRUE(fetched(2));
  EXPECT_EQ(log_.count("model: refused by the service, looking for a newer one"), 1u);
  EXPECT_EQ(clock_->next_deadline(), 43'210_s + kModelRefusalSpacing);
  ASSERT_TRUE(clock_->step());
  ASSERT_TRUE(fetched(3));
  // The mark was consumed: back to the period after the fetch ended.
  EXPECT_EQ(clock_->next_deadline(), 43'270_s + kFetchTakes + kModelRefreshPeriod);
  EXPECT_EQ(fetched_at(), (std::vector<Instant>{0_s, 43'210_s, 43'270_s}));
}

TEST_F(ModelRefreshTest, EndlessRefusalsGiveAtMostOneFetchPerMinute) {
  start([this](std::size_t) { slot().mark_rejected(slot().current()); });
  ASSERT_TRUE(fetched(1));
  for (std::size_t n = 2; n <= 6; ++n) {
    ASSERT_TRUE(clock_->step());
    ASSERT_TRUE(fetched(n));
  }
  EXPECT_EQ(fetched_at(), (std::vector<Instant>{0_s, 60_s, 120_s, 180_s, 240_s, 300_s}));
  EXPECT_EQ(log_.count("model: refused by the service, looking for a newer one"), 6u);
}

TEST_F(ModelRefreshTest, NewerModelIsAdoptedAndARefusalOfTheOldNameIsIgnored) {
  serve(docs::model("2027-01-01", "models/b-live"));
  start();
  ASSERT_TRUE(fetched(1));
  EXPECT_EQ(slot().current(), "models/b-live");
  // A session that started before the change is refused now: not the slot's name.
  slot().mark_rejected("models/a-live");
  ASSERT_TRUE(clock_->wait_blocked(1));
  EXPECT_EQ(clock_->next_deadline(), kFetchTakes + kModelRefreshPeriod);
  EXPECT_EQ(fetched_at().size(), 1u);
  EXPECT_EQ(log_.count("model: refused by the service, looking for a newer one"), 0u);
}

}  // namespace
}  // namespace quorel::desktop
