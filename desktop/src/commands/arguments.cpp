/*
 * Turns the JSON arguments of a page call into typed values, or into a refusal that says which key
 * was wrong and why. The readers reach a key through `required`, directly or by way of `optional`,
 * then test the value's kind, and convert it with the small helpers at the top. Those helpers
 * return plain reason strings, and the readers attach the key, so one helper serves both a whole
 * argument and a field inside a record. Enum readers match a name's position in a table and cast
 * that position. The free checks at the end judge content, such as blank names and language tags,
 * and give a CommandError in place of a refusal.
 */
#include "quorel/desktop/commands/arguments.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "quorel/base/text.hpp"

namespace quorel::desktop {

namespace {

using base::json::Kind;
using base::json::Value;

// These phrases go word for word into the refusal texts, after "expected" or after "in", so
// changing one changes what the page receives.
constexpr std::string_view kRequestDto = "struct RequestDto";
constexpr std::string_view kLanguagePairDto = "struct LanguagePairDto";
constexpr std::string_view kSpeakOutputDevice = "struct variant SpeakOutputDto::Device";
constexpr std::string_view kVoicePrebuilt = "struct variant VoiceDto::Prebuilt";
constexpr std::string_view kSpeakOutputDto = "internally tagged enum SpeakOutputDto";
constexpr std::string_view kVoiceDto = "internally tagged enum VoiceDto";

// Describes the value that came, for the "invalid type" and "invalid value" texts. Booleans and
// numbers show their content, and numbers keep the spelling they had in the JSON: 5.0 gives
// "floating point `5.0`". Strings, arrays and objects give only their kind, so their content
// doesn't enter the message.
std::string found(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return fmt::format("{} `{}`", v.number().integer_text ? "integer" : "floating point",
                         v.number().text);
    case Kind::String:
      return "string";
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Reached only by a kind outside the listed ones; the switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "value";
}

// For a value of the wrong kind as a whole; a reason already worded by a helper goes through
// `invalid_text`.
ArgumentRefusal invalid(std::string_view key, const Value& v, std::string_view expected) {
  return {ArgumentRefusal::Kind::Invalid, std::string(key),
          fmt::format("invalid type: {}, expected {}", found(v), expected)};
}

ArgumentRefusal invalid_text(std::string_view key, std::string reason) {
  return {ArgumentRefusal::Kind::Invalid, std::string(key), std::move(reason)};
}

// Unsigned integers take integer text only: 5.0, 5e0 and -1 are refused.
std::expected<std::uint64_t, std::string> unsigned_of(const Value& v, std::uint64_t max,
                                                      std::string_view type) {
  // A wrong kind says "invalid type", while a number that doesn't fit says "invalid value".
  if (!v.is_number())
    return std::unexpected(fmt::format("invalid type: {}, expected {}", found(v), type));
  const auto& n = v.number();
  // With max 255, the value 300 is integer text and has a u64, but fails the last test and gives
  // "invalid value: integer `300`, expected u8". The u64 must be tested before it is dereferenced.
  if (!n.integer_text || !n.u64 || *n.u64 > max) {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", found(v), type));
  }
  return *n.u64;
}

// An empty `field` means the string is the argument itself; otherwise the refusal also names the
// field inside the record.
std::expected<std::string, std::string> string_of(const Value& v, std::string_view field) {
  if (v.is_string()) return v.string();
  if (field.empty())
    return std::unexpected(fmt::format("invalid type: {}, expected a string", found(v)));
  return std::unexpected(
      fmt::format("invalid type: {}, expected a string for field `{}`", found(v), field));
}

std::string missing_field(std::string_view field, std::string_view in) {
  return fmt::format("missing field `{}` in {}", field, in);
}

// A record's fields from an object (by name) or an array (by position, exactly as many).
template <std::size_t N>
std::expected<std::array<const Value*, N>, std::string> record_fields(
    const Value& v, const std::array<std::string_view, N>& fields, std::string_view expected) {
  // The pointers point into `v` and own nothing, so they must not outlive it. On success none of
  // them is null.
  std::array<const Value*, N> out{};
  if (v.is_object()) {
    // Fields are looked up in the order of `fields`, so when several are missing the first one is
    // named. Other members of the object are ignored, unlike extra array elements, which change
    // the length and are refused.
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = v.find(fields[i]);
      if (out[i] == nullptr) return std::unexpected(missing_field(fields[i], expected));
    }
    return out;
  }
  if (v.is_array()) {
    if (v.items().size() != N) {
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements",
                                         v.items().size(), expected, N));
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = &v.items()[i];
    return out;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected {}", found(v), expected));
}

// The position in `names` becomes the enumerator by a plain cast, so the table must follow the
// enum's values from 0 without gaps. Reordering one without the other would pick a wrong value
// with no error.
template <class E, std::size_t N>
ArgResult<E> enum_by_name(const Arguments& args, std::string_view key,
                          const std::array<std::string_view, N>& names) {
  auto index = args.name_index(key, names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// Collects the `page` spelling of each entry of the enum's value set, keeping the order that
// `enum_by_name` relies on.
template <class E>
constexpr std::array<std::string_view, core::ValueSet<E>::texts.size()> page_names() {
  std::array<std::string_view, core::ValueSet<E>::texts.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = core::ValueSet<E>::texts[i].page;
  return out;
}

// Position is the numeric value of EngineMode: "listen" is at 2 and so reads as the enumerator
// with value 2. `mode_name` uses the same table the other way round.
constexpr std::array<std::string_view, 4> kModeNames{"call", "tryVoice", "listen", "speak"};

}  // namespace

// `reason` is used only for the Invalid kind; a Missing refusal leaves it empty and is worded from
// the command and key alone.
std::string ArgumentRefusal::text(std::string_view command) const {
  if (kind == Kind::Missing) return fmt::format("command {} missing required key {}", command, key);
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The result is what the call hands to `Arguments::unreadable`, and `required` then gives it as
// the reason for whichever key is asked first.
std::string unreadable_reason(base::json::ReadErrorKind kind) {
  switch (kind) {
    case base::json::ReadErrorKind::ByteOrderMark:
      return "the arguments begin with a byte-order mark";
    case base::json::ReadErrorKind::TooDeep:
      return "the arguments are nested too deep";
    case base::json::ReadErrorKind::NumberOutOfRange:
      return "a number of the arguments is out of range";
    case base::json::ReadErrorKind::Syntax:
      break;
  }
  return "the arguments are not valid JSON";
}

// Three outcomes: unreadable arguments are Invalid with the stored reason, an absent key is
// Missing, and a present key gives a pointer into the parsed arguments. A JSON null counts as
// present here, so the typed readers refuse it by its kind.
ArgResult<const Value*> Arguments::required(std::string_view key) const {
  if (object_ == nullptr) {
    return std::unexpected(
        ArgumentRefusal{ArgumentRefusal::Kind::Invalid, std::string(key), unreadable_});
  }
  // Arguments that parsed but aren't an object, such as an array, have no keys, so the key is
  // reported as Missing.
  const Value* v = object_->is_object() ? object_->find(key) : nullptr;
  if (v == nullptr) {
    return std::unexpected(ArgumentRefusal{ArgumentRefusal::Kind::Missing, std::string(key), {}});
  }
  return v;
}

// An absent key and an explicit null both become a null pointer inside a successful result.
// Callers must therefore test the result first and the pointer second.
ArgResult<const Value*> Arguments::optional(std::string_view key) const {
  auto v = required(key);
  // Only Missing is forgiven; unreadable arguments are still refused, or a broken text would pass
  // for one that left the key out.
  if (!v && v.error().kind == ArgumentRefusal::Kind::Missing) return nullptr;
  if (v && (*v)->is_null()) return nullptr;
  return v;
}

ArgResult<bool> Arguments::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_bool()) return std::unexpected(invalid(key, **v, "a boolean"));
  return (*v)->as_bool();
}

// Integer and fractional spellings are both taken, so 5 and 5.0 are read alike, unlike in the
// unsigned readers.
ArgResult<double> Arguments::f64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_number()) return std::unexpected(invalid(key, **v, "f64"));
  return (*v)->number().f64;
}

ArgResult<std::uint8_t> Arguments::u8(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  auto n = unsigned_of(**v, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return std::unexpected(invalid_text(key, std::move(n.error())));
  // The narrowing loses nothing, since `unsigned_of` has already refused values above 255.
  return static_cast<std::uint8_t>(*n);
}

ArgResult<std::uint64_t> Arguments::u64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  auto n = unsigned_of(**v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!n) return std::unexpected(invalid_text(key, std::move(n.error())));
  return *n;
}

ArgResult<std::optional<std::uint64_t>> Arguments::optional_u64(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(std::move(v.error()));
  // Absent or null succeeds with an empty optional; a value of the wrong kind is still refused and
  // doesn't fall back to empty.
  if (*v == nullptr) return std::optional<std::uint64_t>();
  auto n = unsigned_of(**v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!n) return std::unexpected(invalid_text(key, std::move(n.error())));
  return std::optional<std::uint64_t>(*n);
}

ArgResult<std::string> Arguments::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  auto s = string_of(**v, {});
  if (!s) return std::unexpected(invalid_text(key, std::move(s.error())));
  return std::move(*s);
}

ArgResult<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v == nullptr) return std::optional<std::string>();
  auto s = string_of(**v, {});
  if (!s) return std::unexpected(invalid_text(key, std::move(s.error())));
  return std::optional<std::string>(std::move(*s));
}

// All or nothing: the first item that isn't a string refuses the whole list. The refusal carries
// the list's key and the item's kind, but not its position. An empty array gives an empty list.
ArgResult<std::vector<std::string>> Arguments::text_list(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_array()) return std::unexpected(invalid(key, **v, "a sequence"));
  std::vector<std::string> out;
  out.reserve((*v)->items().size());
  for (const Value& item : (*v)->items()) {
    if (!item.is_string()) return std::unexpected(invalid(key, item, "a string"));
    out.push_back(item.string());
  }
  return out;
}

// Takes {"page":3,"number":7} or [3,7] with the same result. The order of the names passed to
// `record_fields` decides which element is which, and the loop below depends on it.
ArgResult<RequestDto> Arguments::request(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  auto fields = record_fields<2>(**v, {"page", "number"}, kRequestDto);
  if (!fields) return std::unexpected(invalid_text(key, std::move(fields.error())));
  RequestDto out;
  for (std::size_t i = 0; i < 2; ++i) {
    auto n = unsigned_of(*(*fields)[i], std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!n) return std::unexpected(invalid_text(key, std::move(n.error())));
    (i == 0 ? out.page : out.number) = *n;
  }
  return out;
}

// Checks only that both fields are strings; whether they are language tags is left to
// `language_pair_check`.
ArgResult<LanguagePairDto> Arguments::language_pair(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  auto fields = record_fields<2>(**v, {"mine", "theirs"}, kLanguagePairDto);
  if (!fields) return std::unexpected(invalid_text(key, std::move(fields.error())));
  auto mine = string_of(*(*fields)[0], "mine");
  if (!mine) return std::unexpected(invalid_text(key, std::move(mine.error())));
  auto theirs = string_of(*(*fields)[1], "theirs");
  if (!theirs) return std::unexpected(invalid_text(key, std::move(theirs.error())));
  return LanguagePairDto{std::move(*mine), std::move(*theirs)};
}

namespace {

// The variant named by "kind" among the given names.
std::expected<std::size_t, std::string> variant_of(const Value& v,
                                                   std::span<const std::string_view> kinds,
                                                   std::string_view expected) {
  // Unlike `record_fields`, this has no form by position: an array is refused.
  if (!v.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", found(v), expected));
  }
  const Value* kind = v.find("kind");
  if (kind == nullptr) return std::unexpected(fmt::format("missing field `kind` in {}", expected));
  // A `kind` that isn't a string falls through to the same "unknown variant" text as an unlisted
  // name.
  if (kind->is_string()) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (kind->string() == kinds[i]) return i;
    }
  }
  std::string names;
  for (auto k : kinds) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", k);
  return std::unexpected(fmt::format("unknown variant of {}, expected one of {}", expected, names));
}

}  // namespace

// Reads {"kind":"file"} or {"kind":"device","deviceId":...}. For a file, a `deviceId` is not
// looked at.
ArgResult<SpeakOutputDto> Arguments::speak_output(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  static constexpr std::array<std::string_view, 2> kinds{"device", "file"};
  auto which = variant_of(**v, kinds, kSpeakOutputDto);
  if (!which) return std::unexpected(invalid_text(key, std::move(which.error())));
  // The numbers compared with `which` are positions in `kinds`, so the two must change together.
  if (*which == 1) return SpeakOutputDto{SpeakOutputDto::Kind::File, std::nullopt};
  const Value* id = (*v)->find("deviceId");
  // `deviceId` must be written out even when no device is named: leaving it out is refused, while
  // null gives a Device with no id.
  if (id == nullptr)
    return std::unexpected(invalid_text(key, missing_field("deviceId", kSpeakOutputDevice)));
  if (id->is_null()) return SpeakOutputDto{SpeakOutputDto::Kind::Device, std::nullopt};
  auto text = string_of(*id, "deviceId");
  if (!text) return std::unexpected(invalid_text(key, std::move(text.error())));
  return SpeakOutputDto{SpeakOutputDto::Kind::Device, std::move(*text)};
}

ArgResult<VoiceDto> Arguments::voice(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  static constexpr std::array<std::string_view, 2> kinds{"reproduced", "prebuilt"};
  auto which = variant_of(**v, kinds, kVoiceDto);
  if (!which) return std::unexpected(invalid_text(key, std::move(which.error())));
  // Position 0 is "reproduced", which carries no name; a `name` sent along with it is ignored. For
  // "prebuilt" the name is required, and null is refused as not a string.
  if (*which == 0) return VoiceDto{VoiceDto::Kind::Reproduced, {}};
  const Value* name = (*v)->find("name");
  if (name == nullptr)
    return std::unexpected(invalid_text(key, missing_field("name", kVoicePrebuilt)));
  auto text = string_of(*name, "name");
  if (!text) return std::unexpected(invalid_text(key, std::move(text.error())));
  return VoiceDto{VoiceDto::Kind::Prebuilt, std::move(*text)};
}

// The match is exact, including case. The index is narrowed to eight bits, so a table of more than
// 256 names would give wrong positions.
ArgResult<std::uint8_t> Arguments::name_index(std::string_view key,
                                              std::span<const std::string_view> names) const {
  auto v = required(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if ((*v)->is_string()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if ((*v)->string() == names[i]) return static_cast<std::uint8_t>(i);
    }
  }
  // The list of names is built only once nothing has matched, and serves both refusals: one for a
  // value that isn't a string, one for an unlisted string.
  std::string list;
  for (auto n : names) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", n);
  if (!(*v)->is_string()) {
    return std::unexpected(invalid(key, **v, fmt::format("one of {}", list)));
  }
  return std::unexpected(
      invalid_text(key, fmt::format("unknown variant, expected one of {}", list)));
}

ArgResult<core::CallScope> call_scope_from_name(const Arguments& args, std::string_view key) {
  // The temporary table lives until the end of this full expression, and only the index leaves
  // `name_index`, so nothing keeps a view of the table.
  return enum_by_name<core::CallScope>(args, key, page_names<core::CallScope>());
}
ArgResult<core::StartMode> start_mode_from_name(const Arguments& args, std::string_view key) {
  return enum_by_name<core::StartMode>(args, key, page_names<core::StartMode>());
}
ArgResult<core::EngineMode> mode_from_name(const Arguments& args, std::string_view key) {
  return enum_by_name<core::EngineMode>(args, key, kModeNames);
}
ArgResult<core::Theme> theme_from_name(const Arguments& args, std::string_view key) {
  return enum_by_name<core::Theme>(args, key, page_names<core::Theme>());
}
ArgResult<core::CloseAction> close_action_from_name(const Arguments& args, std::string_view key) {
  return enum_by_name<core::CloseAction>(args, key, page_names<core::CloseAction>());
}
ArgResult<core::BubbleStyle> bubble_style_from_name(const Arguments& args, std::string_view key) {
  return enum_by_name<core::BubbleStyle>(args, key, page_names<core::BubbleStyle>());
}
ArgResult<core::SpeakPlayback> speak_playback_from_name(const Arguments& args,
                                                        std::string_view key) {
  return enum_by_name<core::SpeakPlayback>(args, key, page_names<core::SpeakPlayback>());
}
// The key is fixed to "slot" here, so commands that use this reader must name their argument that
// way.
ArgResult<core::KeySlot> api_key_slot_from_args(const Arguments& args) {
  return enum_by_name<core::KeySlot>(args, "slot", page_names<core::KeySlot>());
}
ArgResult<RequestDto> request_dto_from_args(const Arguments& args) {
  return args.request("request");
}

// A value beyond the table gives the last name, "speak", so the lookup never reads past the end.
std::string_view mode_name(core::EngineMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < kModeNames.size() ? kModeNames[i] : kModeNames.back();
}

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

// Passes the list through unchanged or refuses it whole. Exactly kMaxFavorites names are accepted,
// an empty list passes, and duplicates are kept.
std::expected<std::vector<std::string>, CommandError> favorite_voices_check(
    std::vector<std::string> names) {
  if (names.size() > kMaxFavorites) return std::unexpected(CommandError::invalid_argument());
  for (const auto& n : names) {
    // Blankness is judged on a trimmed view, but the name itself is returned with its surrounding
    // spaces.
    if (is_blank(n)) return std::unexpected(CommandError::invalid_argument());
  }
  return names;
}

// The same limit as for voices, but each entry must be a language tag by the core's rule, not
// merely non-blank.
std::expected<std::vector<std::string>, CommandError> favorite_languages_check(
    std::vector<std::string> codes) {
  if (codes.size() > kMaxFavorites) return std::unexpected(CommandError::invalid_argument());
  for (const auto& c : codes) {
    if (!core::is_language_tag(c)) return std::unexpected(CommandError::invalid_argument());
  }
  return codes;
}

// Each side is judged alone; the two are not compared, so a pair with the same tag twice passes
// here.
std::expected<LanguagePairDto, CommandError> language_pair_check(LanguagePairDto pair) {
  if (!core::is_language_tag(pair.mine) || !core::is_language_tag(pair.theirs)) {
    return std::unexpected(CommandError::invalid_argument());
  }
  return pair;
}

}  // namespace quorel::desktop
