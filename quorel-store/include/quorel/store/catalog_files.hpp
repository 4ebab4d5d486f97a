#pragma once
// The translation model document and the language catalog: their readers (used on the
// compiled-in, the cached and the downloaded copy alike), the bounded loading of the cached copy,
// and storing a downloaded copy byte for byte once it passed its reader. Nothing is logged here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/core/error_code.hpp"
#include "quorel/core/settings.hpp"
#include "quorel/store/data_folder.hpp"

namespace quorel::store {

inline constexpr std::size_t kModelFileMaxBytes = 16'384;
inline constexpr std::size_t kLanguagesFileMaxBytes = 65'536;

struct ModelFileV1 {
  std::string retrieved;  // YYYY-MM-DD
  std::string model;      // "models/" and the name

  friend bool operator==(const ModelFileV1&, const ModelFileV1&) = default;
};

enum class ModelFileError : std::uint8_t {
  TooLarge = 0,
  Malformed = 1,
  UnsupportedSchema = 2,
  InvalidDate = 3,
  InvalidName = 4,
};

struct CatalogFileError {
  enum class Kind : std::uint8_t { Invalid, TooLarge, Malformed, UnsupportedSchema };
  Kind kind = Kind::Malformed;
  core::CatalogError problem = core::CatalogError::MalformedDate;  // Invalid only

  // One byte: the problem (0-6) for Invalid, then 7 TooLarge, 8 Malformed, 9 UnsupportedSchema.
  std::uint8_t to_byte() const;
  friend bool operator==(const CatalogFileError& a, const CatalogFileError& b) {
    return a.to_byte() == b.to_byte();
  }
};

// Why a downloaded document did not become the cache: refused by its reader (nothing written),
// or valid but not written (settings_unavailable).
template <class ReaderError>
struct CacheStoreError {
  enum class Kind : std::uint8_t { Invalid, Io };
  Kind kind = Kind::Io;
  ReaderError invalid{};
  core::ErrorCode io = core::ErrorCode::SettingsUnavailable;

  friend bool operator==(const CacheStoreError&, const CacheStoreError&) = default;
};
using ModelCacheError = CacheStoreError<ModelFileError>;
using CatalogCacheError = CacheStoreError<CatalogFileError>;

// Text forms for log lines: the variant's name, and a carried value in parentheses, as in
// Invalid(UnknownLanguage) or Io(SettingsUnavailable).
std::string error_text(ModelFileError e);
std::string error_text(const CatalogFileError& e);
template <class ReaderError>
std::string error_text(const CacheStoreError<ReaderError>& e) {
  if (e.kind == CacheStoreError<ReaderError>::Kind::Io) {
    return "Io(" + std::string(core::error_code_camel_name(e.io)) + ")";
  }
  return "Invalid(" + error_text(e.invalid) + ")";
}

Path model_file_path(const Path& data_folder);
Path languages_file_path(const Path& data_folder);

std::expected<ModelFileV1, ModelFileError> read_model_file(std::string_view bytes);
// None when the file is missing, unreadable, too large or refused.
std::optional<ModelFileV1> load_cached_model_file(const Path& path, Files& files = posix_files());
std::expected<ModelFileV1, ModelCacheError> store_model_file(const Path& path,
                                                             std::string_view downloaded,
                                                             Files& files = posix_files());

// Alias targets and region codes take the spelling of the languages list; regions come in the
// list's order, aliases in ascending byte order.
std::expected<core::LanguageCatalog, CatalogFileError> read_languages_catalog(
    std::string_view bytes);
std::optional<core::LanguageCatalog> load_cached_languages(const Path& path,
                                                           Files& files = posix_files());
std::expected<core::LanguageCatalog, CatalogCacheError> store_languages_file(
    const Path& path, std::string_view downloaded, Files& files = posix_files());

}  // namespace quorel::store
