/*
 * Keeps the translation model current while the program runs. The refresh loop downloads the model
 * document, hands it to adopt_download, then waits until the period ends or the model in the slot
 * is refused, and starts again. The document in use and the name in the slot change together under
 * the mutex.
 */
#include <condition_variable>

#include "quorel/base/log.hpp"
#include "quorel/desktop/translation_model.hpp"
#include "quorel/gemini/catalog_download.hpp"

namespace quorel::desktop {

namespace {
constexpr std::string_view kServiceTarget = "quorel_desktop::translation_model::service";

// Sleeps on the clock until `deadline`, or less when a stop is requested.
void sleep_until(const base::Clock& clock, base::Instant deadline, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable cv;
  // Registered before the lock below is taken: when a stop was already requested, the callback
  // runs inside this constructor and would otherwise lock a mutex its own thread holds.
  std::stop_callback wake(stop, [&] {
    // Without this lock, a stop arriving between the waiter's test and its sleep could notify
    // nobody and be missed until the deadline.
    std::lock_guard lock(mutex);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  clock.wait_until(lock, cv, deadline, [&] { return stop.stop_requested(); });
}
}  // namespace

// True when the downloaded document is in use afterwards, whether newly adopted or already there;
// false when it is refused or older than the shipped one.
bool TranslationModelService::adopt_download(std::string_view body) {
  auto parsed = store::read_model_file(body);
  if (!parsed) {
    base::log::warn(kServiceTarget, "model: downloaded file refused ({})",
                    store::error_text(parsed.error()));
    return false;
  }
  // Only the shipped date bounds a download: a cached copy may be newer and still be wrong.
  if (shipped_ && shipped_->retrieved.compare(parsed->retrieved) > 0) {
    base::log::info(kServiceTarget, "model: downloaded file older than the shipped one");
    return false;
  }
  std::lock_guard lock(mutex_);
  // An identical document causes no cache write and leaves the slot alone.
  if (in_use_ == *parsed) return true;
  if (auto cached = store::store_model_file(cache_path_, body, *files_); !cached) {
    base::log::warn(kServiceTarget, "model: downloaded file not cached ({})",
                    store::error_text(cached.error()));
  }
  base::log::info(kServiceTarget, "model: {} of {} in use", parsed->model, parsed->retrieved);
  // The same name keeps a pending refusal: the newer date alone does not answer it.
  slot_->replace(parsed->model);
  in_use_ = std::move(*parsed);
  return true;
}

std::optional<store::ModelFileV1> TranslationModelService::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

void model_refresh_loop(TranslationModelService& service, const ModelRefresh& refresh,
                        std::stop_token stop) {
  const base::Clock& clock = *refresh.clock;
  const gemini::CatalogRequest request{
      remote_catalog_url(refresh.host, kModelPath), kModelLabel,
      gemini::build_http_agent(kCatalogDownloadTimeout, refresh.agent)};
  while (!stop.stop_requested()) {
    const base::Instant started = clock.elapsed();
    // A failed download or a refused document changes nothing: the loop goes on to the same wait
    // with the model it has.
    if (auto body = gemini::download_catalog(request)) service.adopt_download(*body);
    const bool refused = service.model_slot()->wait_rejected(clock, kModelRefreshPeriod);
    if (stop.stop_requested()) return;
    if (!refused) continue;
    base::log::warn(kServiceTarget, "model: refused by the service, looking for a newer one");
    // Counted from the start of the pass, not from the refusal. A refusal soon after the download
    // waits out the rest of the spacing; one that comes later than the spacing leads to a new
    // download at once.
    sleep_until(clock, started + kModelRefusalSpacing, stop);
  }
}

std::expected<void, base::SpawnError> spawn_model_thread(
    std::shared_ptr<TranslationModelService> service, ModelRefresh refresh) {
  auto thread = base::spawn(std::string(kModelThreadName), 0,
                            [service = std::move(service), refresh = std::move(refresh)] {
                              model_refresh_loop(*service, refresh);
                            });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

}  // namespace quorel::desktop
