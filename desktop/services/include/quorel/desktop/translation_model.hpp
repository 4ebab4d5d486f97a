#pragma once
// The live model every new session asks for: chosen at start from the shipped or the cached model
// document (or the client's default), written into the `ModelSlot` the live connector reads, and
// refreshed by "quorel-model" every 43,200 s, or soon after the service refused the model.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "quorel/base/clock.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/desktop/remote_catalogs.hpp"
#include "quorel/gemini/http_agent.hpp"
#include "quorel/gemini/model_slot.hpp"
#include "quorel/store/catalog_files.hpp"
#include "quorel/store/embedded_documents.hpp"
#include "quorel/store/files.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kModelThreadName = "quorel-model";
inline constexpr std::string_view kModelLabel = "model";
inline constexpr base::Duration kModelRefreshPeriod = base::Duration::from_secs(43'200);
// Two fetches after a refusal start at least this far apart.
inline constexpr base::Duration kModelRefusalSpacing = base::Duration::from_secs(60);

class TranslationModelService {
 public:
  struct Options {
    std::string_view shipped = store::embedded_model_document();
    store::Files* files = &store::posix_files();
  };

  // Never fails: without a usable document the slot holds the client's default model.
  explicit TranslationModelService(store::Path cache_path);
  TranslationModelService(store::Path cache_path, Options options);

  // True when the download was taken (put in use, or the same as the one in use); false when it
  // was refused or older than the shipped document.
  bool adopt_download(std::string_view body);

  const std::shared_ptr<gemini::ModelSlot>& model_slot() const { return slot_; }
  // The document in use; none while the name is the default.
  std::optional<store::ModelFileV1> in_use() const;

 private:
  store::Path cache_path_;
  store::Files* files_;
  std::optional<store::ModelFileV1> shipped_;
  std::shared_ptr<gemini::ModelSlot> slot_;
  // Taken before the slot's own mutex whenever both are held.
  mutable std::mutex mutex_;
  std::optional<store::ModelFileV1> in_use_;
};

struct ModelRefresh {
  std::string host = std::string(kRawFileHost);  // tests name their loopback peer
  gemini::HttpAgentOptions agent;                // and add their root here
  std::shared_ptr<const base::Clock> clock = base::system_clock();
};

// The body of "quorel-model": fetches, adopts and waits, until `stop` is requested (the program
// never requests it). A stop is seen after each wait; a wait for a refusal ends with the next
// mark or the period.
void model_refresh_loop(TranslationModelService& service, const ModelRefresh& refresh,
                        std::stop_token stop = {});

// Starts it detached; the thread holds the service for the rest of the process.
std::expected<void, base::SpawnError> spawn_model_thread(
    std::shared_ptr<TranslationModelService> service, ModelRefresh refresh = {});

}  // namespace quorel::desktop
