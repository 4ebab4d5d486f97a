// One page of the service's voice list.
//  - A page reads only when it is a JSON object whose "voices", if there, is an array.
//  - The entries and the token are what a second reading, written here from the rules, gives:
//    the elements with a non-blank string "id", in order, with that id unchanged; each text the
//    first non-blank string among its names, in the element and then in its "prompted" object.
//  - Every optional text is not blank, starts with no white space, holds at most 400 scalars, and
//    ends with none unless the cut made it so; the next page's token is never empty.
//  - The entries and token, written as a page of their own, read back the same (a text cut at
//    400 scalars comes back trimmed once more).

#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "quorel/base/json.hpp"
#include "quorel/base/text.hpp"
#include "quorel/gemini/voices.hpp"

namespace {

namespace json = quorel::base::json;
using quorel::fuzz::require;
using quorel::gemini::VoiceEntry;

using Field = std::optional<std::string> VoiceEntry::*;
struct Named {
  const char* name;   // the name written back
  const char* other;  // a second name looked up after it, or null
  Field field;
};
constexpr Named kFields[] = {
    {"display_name", "displayName", &VoiceEntry::display_name},
    {"language_code", "languageCode", &VoiceEntry::language_code},
    {"accent", nullptr, &VoiceEntry::accent},
    {"gender", nullptr, &VoiceEntry::gender},
    {"pitch", nullptr, &VoiceEntry::pitch},
    {"description", nullptr, &VoiceEntry::description},
};

const json::Value* string_member(const json::Value* object, const char* name) {
  if (object == nullptr || name == nullptr || !object->is_object()) return nullptr;
  const json::Value* v = object->find(name);
  return v != nullptr && v->is_string() ? v : nullptr;
}

std::optional<std::string> expected_field(const json::Value& element, const Named& f) {
  for (const json::Value* place : {&element, element.find("prompted")}) {
    for (const char* name : {f.name, f.other}) {
      const json::Value* v = string_member(place, name);
      if (v == nullptr) continue;
      const std::string_view trimmed = quorel::base::trim_white_space(v->string());
      if (trimmed.empty()) continue;
      std::size_t end = 0;
      for (int scalars = 0; scalars < 400 && end < trimmed.size(); ++scalars) {
        quorel::base::decode_utf8(trimmed, end);
      }
      return std::string(trimmed.substr(0, end));
    }
  }
  return std::nullopt;
}

std::vector<VoiceEntry> expected_entries(const json::Value& page) {
  std::vector<VoiceEntry> entries;
  const json::Value* voices = page.find("voices");
  if (voices == nullptr) return entries;
  for (const json::Value& v : voices->items()) {
    const json::Value* id = string_member(&v, "id");
    if (id == nullptr || quorel::base::trim_white_space(id->string()).empty()) continue;
    VoiceEntry e;
    e.id = id->string();
    for (const Named& f : kFields) e.*f.field = expected_field(v, f);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::optional<std::string> expected_token(const json::Value& page) {
  const json::Value* token = string_member(&page, "next_page_token");
  if (token == nullptr) token = string_member(&page, "nextPageToken");
  if (token == nullptr || token->string().empty()) return std::nullopt;
  return token->string();
}

void check_field(const std::string& text) {
  namespace base = quorel::base;
  require(!text.empty() && base::is_valid_utf8(text), "a text is valid and not empty");
  const std::size_t scalars = base::count_scalars(text);
  require(scalars <= 400, "a text holds at most 400 scalars");
  const std::string_view trimmed = base::trim_white_space(text);
  require(!trimmed.empty() && trimmed.data() == text.data(), "a text starts with no white space");
  require(scalars == 400 || trimmed.size() == text.size(), "only a cut text ends in white space");
}

std::string page_text(const std::vector<VoiceEntry>& entries,
                      const std::optional<std::string>& token) {
  json::Json voices = json::Json::array();
  for (const VoiceEntry& e : entries) {
    json::Json v = {{"id", e.id}};
    for (const Named& f : kFields) {
      if (e.*f.field) v[f.name] = *(e.*f.field);
    }
    voices.push_back(std::move(v));
  }
  json::Json page = {{"voices", std::move(voices)}};
  if (token) page["nextPageToken"] = *token;
  return json::to_compact_text(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gemini = quorel::gemini;
  const std::string_view body = quorel::fuzz::as_text(data, size);
  std::optional<std::string> token;
  const auto entries = gemini::read_voice_page(body, token);

  const auto doc = json::read(body);
  const json::Value* voices = doc && doc->is_object() ? doc->find("voices") : nullptr;
  require(
      entries.has_value() == (doc && doc->is_object() && (voices == nullptr || voices->is_array())),
      "a page reads when it is an object with an array of voices or none");
  if (!entries) {
    require(!token, "a refused page names no next page");
    return 0;
  }
  require(token == expected_token(*doc), "the token is the first string one, when not empty");
  for (const VoiceEntry& e : *entries) {
    for (const Named& f : kFields) {
      if (e.*f.field) check_field(*(e.*f.field));
    }
  }
  require(*entries == expected_entries(*doc), "the entries are what the rules give");

  std::optional<std::string> token_again;
  const auto again = gemini::read_voice_page(page_text(*entries, token), token_again);
  require(again && token_again == token && again->size() == entries->size(),
          "a page written back reads back");
  for (std::size_t i = 0; i < entries->size(); ++i) {
    VoiceEntry want = (*entries)[i];
    for (const Named& f : kFields) {
      if (want.*f.field) {
        want.*f.field = std::string(quorel::base::trim_white_space(*(want.*f.field)));
      }
    }
    require((*again)[i] == want, "each entry reads back the same");
  }
  return 0;
}
