/*
 * Reads two small JSON documents, one naming a model and one listing languages with their aliases
 * and regions, and keeps a cached copy of each on disk. A reader takes raw bytes through the
 * shared opening (size bound, JSON, schema), then the named members, then the checks on their
 * values, and stops at the first failure. Storing and loading run that same reader, so bytes a
 * store accepts are judged by the same rules when they are loaded again. The functions share no
 * state; path and Files object come from the caller.
 */
#include "quorel/store/catalog_files.hpp"

#include <algorithm>
#include <unordered_map>

#include "catalog_reading.hpp"
#include "quorel/base/text.hpp"

namespace quorel::store {

namespace {

using base::json::Value;
using detail::DocumentRefusal;

// Both bounds count the 7-byte prefix: 8 leaves at least one character after it, 100 leaves at
// most 93.
constexpr std::size_t kModelNameMinBytes = 8;
constexpr std::size_t kModelNameMaxBytes = 100;
constexpr std::string_view kModelNamePrefix = "models/";

// After the prefix only lowercase ASCII letters, digits, '-' and '.' pass, so "models/a-1.5" is
// accepted while "models/A" and "models/a/b" are refused.
bool is_model_name(std::string_view name) {
  if (name.size() < kModelNameMinBytes || name.size() > kModelNameMaxBytes ||
      !name.starts_with(kModelNamePrefix)) {
    return false;
  }
  return std::all_of(name.begin() + kModelNamePrefix.size(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

CatalogFileError catalog_refusal(DocumentRefusal r) {
  using K = CatalogFileError::Kind;
  switch (r) {
    case DocumentRefusal::TooLarge:
      return {K::TooLarge};
    case DocumentRefusal::UnsupportedSchema:
      return {K::UnsupportedSchema};
    case DocumentRefusal::Malformed:
      break;
  }
  return {K::Malformed};
}

// One entry that is not a string refuses the whole list; an empty array gives an empty list, not
// none.
std::optional<std::vector<std::string>> string_list(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> list;
  list.reserve(v.items().size());
  for (const Value& item : v.items()) {
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.string());
  }
  return list;
}

// Regions whose code is not listed first (so the check reports them), then in the list's order.
void sort_by_language_order(std::vector<std::pair<std::string, std::string>>& regions,
                            const std::vector<std::string>& languages) {
  // Codes are compared in ASCII lowercase. emplace keeps the first position when a code is listed
  // twice.
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    position.emplace(base::ascii_lowercase(languages[i]), i);
  }
  // Rank 0 is reserved for unlisted codes, hence the + 1. With languages de, en and regions EN,
  // de, fr the ranks are 2, 1, 0, which gives fr, de, EN.
  const auto rank = [&](const std::string& code) -> std::size_t {
    const auto hit = position.find(base::ascii_lowercase(code));
    return hit == position.end() ? 0 : hit->second + 1;
  };
  // Stability matters for equal ranks: several unlisted codes, or EN beside en, keep the order
  // they came in.
  std::stable_sort(regions.begin(), regions.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
}

// Checks the bytes with `reader` and, when they pass, makes exactly these bytes the cache.
template <class Reader>
auto store_checked(const Path& path, std::string_view downloaded, Files& files, Reader reader)
    -> std::expected<typename decltype(reader(downloaded))::value_type,
                     CacheStoreError<typename decltype(reader(downloaded))::error_type>> {
  using Error = CacheStoreError<typename decltype(reader(downloaded))::error_type>;
  // The reader runs before anything is written, so a refused download leaves the existing cache
  // untouched.
  auto record = reader(downloaded);
  if (!record) return std::unexpected(Error{Error::Kind::Invalid, record.error()});
  if (!write_file_atomically(path, downloaded, files)) {
    return std::unexpected(Error{Error::Kind::Io, {}, core::ErrorCode::SettingsUnavailable});
  }
  return std::move(*record);
}

// A failed read and a refused document both come back as none, so the caller cannot tell them
// apart; the reason is dropped here.
template <class Reader>
auto load_checked(const Path& path, std::size_t limit, Files& files, Reader reader)
    -> std::optional<typename decltype(reader(std::string_view()))::value_type> {
  const auto bytes = read_file_bounded(path, limit, files);
  if (!bytes) return std::nullopt;
  auto record = reader(*bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

// Invalid passes on the problem's own number while the other kinds take 7, 8 and 9, so a problem
// numbered in that range would be ambiguous.
std::uint8_t CatalogFileError::to_byte() const {
  switch (kind) {
    case Kind::Invalid:
      return static_cast<std::uint8_t>(problem);
    case Kind::TooLarge:
      return 7;
    case Kind::Malformed:
      return 8;
    case Kind::UnsupportedSchema:
      return 9;
  }
  return 8;
}

std::string error_text(ModelFileError e) {
  switch (e) {
    case ModelFileError::TooLarge:
      return "TooLarge";
    case ModelFileError::Malformed:
      return "Malformed";
    case ModelFileError::UnsupportedSchema:
      return "UnsupportedSchema";
    case ModelFileError::InvalidDate:
      return "InvalidDate";
    case ModelFileError::InvalidName:
      return "InvalidName";
  }
  return "Malformed";
}

std::string error_text(const CatalogFileError& e) {
  switch (e.kind) {
    case CatalogFileError::Kind::Invalid:
      return "Invalid(" + std::string(core::catalog_error_name(e.problem)) + ")";
    case CatalogFileError::Kind::TooLarge:
      return "TooLarge";
    case CatalogFileError::Kind::Malformed:
      return "Malformed";
    case CatalogFileError::Kind::UnsupportedSchema:
      return "UnsupportedSchema";
  }
  return "Malformed";
}

Path model_file_path(const Path& data_folder) { return data_folder / kModelFileName; }
Path languages_file_path(const Path& data_folder) { return data_folder / kLanguagesFileName; }

std::expected<ModelFileV1, ModelFileError> read_model_file(std::string_view bytes) {
  // The schema is judged before the members: a schema 2 document without "model" answers
  // UnsupportedSchema, not Malformed.
  const auto doc = detail::open_catalog_document(bytes, kModelFileMaxBytes);
  if (!doc) return std::unexpected(detail::refusal_as<ModelFileError>(doc.error()));
  // The members are pointers into doc, which must outlive them. Both are required, so neither is
  // null once the lookup succeeds.
  const auto members = detail::named_members<2>(*doc, {{{"retrieved", true}, {"model", true}}});
  if (!members || !(*members)[0]->is_string() || !(*members)[1]->is_string()) {
    return std::unexpected(ModelFileError::Malformed);
  }
  ModelFileV1 file{(*members)[0]->string(), (*members)[1]->string()};
  // The date is checked first, so a file with a bad date and a bad name reports InvalidDate.
  if (!core::is_iso_date(file.retrieved)) return std::unexpected(ModelFileError::InvalidDate);
  if (!is_model_name(file.model)) return std::unexpected(ModelFileError::InvalidName);
  return file;
}

std::optional<ModelFileV1> load_cached_model_file(const Path& path, Files& files) {
  return load_checked(path, kModelFileMaxBytes, files, read_model_file);
}

std::expected<ModelFileV1, ModelCacheError> store_model_file(const Path& path,
                                                             std::string_view downloaded,
                                                             Files& files) {
  return store_checked(path, downloaded, files, read_model_file);
}

std::expected<core::LanguageCatalog, CatalogFileError> read_languages_catalog(
    std::string_view bytes) {
  const auto doc = detail::open_catalog_document(bytes, kLanguagesFileMaxBytes);
  if (!doc) return std::unexpected(catalog_refusal(doc.error()));
  const CatalogFileError malformed{CatalogFileError::Kind::Malformed};
  const auto members = detail::named_members<4>(
      *doc, {{{"retrieved", true}, {"languages", true}, {"aliases", false}, {"regions", false}}});
  if (!members) return std::unexpected(malformed);
  const auto& [retrieved, listed, alias_map, region_map] = *members;
  if (!retrieved->is_string()) return std::unexpected(malformed);
  auto languages = string_list(*listed);
  if (!languages) return std::unexpected(malformed);
  std::map<std::string, std::string> aliases;
  std::map<std::string, std::string> regions;
  for (const auto& [value, map] :
       {std::pair{alias_map, &aliases}, std::pair{region_map, &regions}}) {
    // An absent map stays empty. A member present as JSON null is not absent: string_map refuses
    // it and the document is Malformed.
    if (value == nullptr) continue;
    auto read = detail::string_map(*value);
    if (!read) return std::unexpected(malformed);
    *map = std::move(*read);
  }

  std::vector<std::pair<std::string, std::string>> region_pairs(regions.begin(), regions.end());
  // Must come before the validation call, which moves languages away. The pairs arrive in byte
  // order of their keys, and ties keep that order.
  sort_by_language_order(region_pairs, *languages);
  std::vector<std::pair<std::string, std::string>> alias_pairs(aliases.begin(), aliases.end());
  auto catalog = core::validate_language_catalog(retrieved->string(), std::move(*languages),
                                                 std::move(alias_pairs), std::move(region_pairs));
  if (!catalog) {
    return std::unexpected(CatalogFileError{CatalogFileError::Kind::Invalid, catalog.error()});
  }
  return std::move(*catalog);
}

std::optional<core::LanguageCatalog> load_cached_languages(const Path& path, Files& files) {
  return load_checked(path, kLanguagesFileMaxBytes, files, read_languages_catalog);
}

std::expected<core::LanguageCatalog, CatalogCacheError> store_languages_file(
    const Path& path, std::string_view downloaded, Files& files) {
  return store_checked(path, downloaded, files, read_languages_catalog);
}

}  // namespace quorel::store
