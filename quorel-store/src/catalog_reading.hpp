#pragma once
// The opening every catalog document shares (the model, the language catalog, the price table
// and the voice sentences): a size bound, one JSON object, "schema" 1, named members.

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json_reading.hpp"

namespace quorel::store::detail {

enum class DocumentRefusal : std::uint8_t { TooLarge, Malformed, UnsupportedSchema };

// Parses the document and checks its "schema". A document that is a list is read by position:
// its only element is the schema, and no record fits a list of one, so it is at best refused as
// UnsupportedSchema.
inline std::expected<Value, DocumentRefusal> open_catalog_document(std::string_view bytes,
                                                                   std::size_t limit) {
  if (bytes.size() > limit) return std::unexpected(DocumentRefusal::TooLarge);
  auto doc = base::json::read(bytes);
  if (!doc) return std::unexpected(DocumentRefusal::Malformed);
  const Value* schema = nullptr;
  if (doc->is_object()) {
    if (doc->count("schema") == 1) schema = doc->find("schema");
  } else if (doc->is_array() && doc->items().size() == 1) {
    schema = &doc->items()[0];
  }
  const auto number = schema == nullptr
                          ? std::nullopt
                          : read_unsigned(*schema, std::numeric_limits<std::uint32_t>::max());
  if (!number) return std::unexpected(DocumentRefusal::Malformed);
  if (*number != 1) return std::unexpected(DocumentRefusal::UnsupportedSchema);
  if (!doc->is_object()) return std::unexpected(DocumentRefusal::Malformed);
  return std::move(*doc);
}

// The refusal as a reader's own error, which names the same three kinds.
template <class Error>
Error refusal_as(DocumentRefusal r) {
  switch (r) {
    case DocumentRefusal::TooLarge:
      return Error::TooLarge;
    case DocumentRefusal::UnsupportedSchema:
      return Error::UnsupportedSchema;
    case DocumentRefusal::Malformed:
      break;
  }
  return Error::Malformed;
}

struct Named {
  std::string_view key;
  bool required;
};

// The named members of a document object, each at most once and the required ones present;
// null for an absent optional one. Members it does not name are skipped.
template <std::size_t N>
std::optional<std::array<const Value*, N>> named_members(const Value& object,
                                                         const std::array<Named, N>& names) {
  std::array<const Value*, N> found{};
  for (std::size_t i = 0; i < N; ++i) {
    bool repeated = false;
    found[i] = single_member(object, names[i].key, repeated);
    if (repeated || (names[i].required && found[i] == nullptr)) return std::nullopt;
  }
  return found;
}

// An object of strings, in ascending byte order of its keys; of a key given twice the later value
// counts. None when it is not an object or a value is not a string.
inline std::optional<std::map<std::string, std::string>> string_map(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : v.members()) {
    if (!value.is_string()) return std::nullopt;
    map.insert_or_assign(key, value.string());
  }
  return map;
}

}  // namespace quorel::store::detail
