// `language_catalog` read while the download is adopted: every view pairs a catalog with its own
// origin, and a reader that comes during the cache write waits for it and sees the new catalog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "../desktop_world.hpp"
#include "../remote_documents.hpp"
#include "quorel/desktop/language_catalog.hpp"
#include "quorel/store/failing_files.hpp"
#include "quorel/testing/gate.hpp"

namespace quorel::desktop {
namespace {

TEST(LanguageCatalogRace, ReadersNeverSeeOneCopyWithAnothersOrigin) {
  world::TempFolder data;
  const auto path = store::languages_file_path(data.path);
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(path);  // each round starts from the shipped copy
    LanguageCatalogService s(path, {.shipped = docs::catalog("2026-12-12")});
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&] {
        while (!done.load()) {
          const auto view = language_catalog_body(s);
          if (!view) continue;
          const bool shipped = view->retrieved == "2026-12-12";
          if (shipped != (view->origin == CatalogOrigin::Embedded)) ++mixed;
        }
      });
    }
    EXPECT_NE(s.adopt_download(docs::catalog("2027-01-01")), nullptr);
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(mixed.load(), 0);
  }
}

TEST(LanguageCatalogRace, ReaderDuringTheCacheWriteSeesTheNewCatalog) {
  world::TempFolder data;
  store::FailingFiles files;
  testing::Gate write_gate;
  files.set_hook([&](store::FileOp op, const store::Path*) {
    if (op == store::FileOp::CreateNew) write_gate.pass();
  });
  LanguageCatalogService s(store::languages_file_path(data.path),
                           {.shipped = docs::catalog("2026-12-12"), .files = &files});
  write_gate.close();
  std::thread adopter([&] { s.adopt_download(docs::catalog("2027-01-01")); });
  ASSERT_TRUE(write_gate.wait_held());

  auto reader = std::async(std::launch::async, [&] { return language_catalog_body(s); });
  // Still waiting on the service while the write is held (a correct service never answers here).
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  write_gate.open();
  const auto seen = reader.get();
  adopter.join();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->retrieved, "2027-01-01");
  EXPECT_EQ(seen->origin, CatalogOrigin::Download);
}

}  // namespace
}  // namespace quorel::desktop
