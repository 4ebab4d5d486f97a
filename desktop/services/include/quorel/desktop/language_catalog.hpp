#pragma once
// The one language catalog in use for the whole run: the shipped or the cached copy at start,
// replaced at most once by the download of "quorel-languages" when that is valid and not older,
// and pushed to every window as "languages:catalog". The pages read it with `language_catalog`.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorel/base/json.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/core/settings.hpp"
#include "quorel/desktop/remote_catalogs.hpp"
#include "quorel/gemini/http_agent.hpp"
#include "quorel/store/catalog_files.hpp"
#include "quorel/store/embedded_documents.hpp"
#include "quorel/store/files.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kLanguagesThreadName = "quorel-languages";
inline constexpr std::string_view kLanguagesEvent = "languages:catalog";
inline constexpr std::string_view kLanguagesLabel = "languages";

enum class CatalogOrigin : std::uint8_t { Embedded = 0, Cache = 1, Download = 2, None = 255 };

using SharedCatalog = std::shared_ptr<const core::LanguageCatalog>;

// What the pages get: the maps ordered by key bytes, the languages in the catalog's order.
struct CatalogView {
  std::string retrieved;
  std::vector<std::string> languages;
  std::map<std::string, std::string> aliases;
  std::map<std::string, std::string> regions;
  CatalogOrigin origin = CatalogOrigin::None;

  friend bool operator==(const CatalogView&, const CatalogView&) = default;
};

CatalogView catalog_view(const core::LanguageCatalog& catalog, CatalogOrigin origin);

// {"retrieved", "origin", "languages", "aliases", "regions"}: the body of `language_catalog` and
// the payload of "languages:catalog". An origin other than embedded or cache is "download".
base::json::OrderedJson catalog_state_value(const CatalogView& view);
// The same, as compact text.
std::string catalog_state_json(const CatalogView& view);

// Delivers an event with its JSON payload to every window; false when any delivery failed. The
// shell's emission to all windows in the program; a recorder in tests.
using EmitToAllWindows = std::function<bool(std::string_view event, std::string_view payload)>;

class LanguageCatalogService {
 public:
  struct Options {
    std::string_view shipped = store::embedded_languages_document();
    store::Files* files = &store::posix_files();
  };

  // Never fails: at worst no catalog is in use.
  explicit LanguageCatalogService(store::Path cache_path);
  LanguageCatalogService(store::Path cache_path, Options options);

  // The newly adopted catalog, or null when the download was refused or older than the one in
  // use.
  SharedCatalog adopt_download(std::string_view body);

  // The catalog in use and its origin, taken together.
  std::pair<SharedCatalog, CatalogOrigin> in_use() const;

 private:
  store::Path cache_path_;
  store::Files* files_;
  mutable std::mutex mutex_;
  SharedCatalog catalog_;
  CatalogOrigin origin_ = CatalogOrigin::None;
};

// The view of the catalog in use; none without one (the command answers null).
std::optional<CatalogView> language_catalog_body(const LanguageCatalogService& service);

struct LanguagesDownload {
  std::string host = std::string(kRawFileHost);  // tests name their loopback peer
  gemini::HttpAgentOptions agent;                // and add their root here
};

// The body of "quorel-languages": one download, adopted when it may be, and then the event.
void languages_download_thread(const EmitToAllWindows& emit, LanguageCatalogService& service,
                               const LanguagesDownload& download = {});

// Starts it detached; the thread holds the service and the emitter until its one attempt ends.
std::expected<void, base::SpawnError> spawn_languages_thread(
    EmitToAllWindows emit, std::shared_ptr<LanguageCatalogService> service,
    LanguagesDownload download = {});

}  // namespace quorel::desktop
