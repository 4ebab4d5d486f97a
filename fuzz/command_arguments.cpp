// A call's argument text for one of the commands (the first byte picks it from the table), read
// as that command reads it.
//  - Each reader either refuses, as a bad argument of this command and key (a raw body when the
//    text is not JSON, a missing key only when the key is absent, any other refusal with its
//    reason), or gives exactly the value the JSON holds under the key.
//  - The settings commands' own checks: what they build holds values the checks accept, and an
//    "invalid_argument" comes only for a value read that a check refuses.
//  - The key reader and the general reader agree on which texts are JSON, on what they refuse,
//    and on the slot and key they read.

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "quorel/base/json.hpp"
#include "quorel/base/text.hpp"
#include "quorel/desktop/commands/api_key.hpp"
#include "quorel/desktop/commands/arguments.hpp"
#include "quorel/desktop/commands/command_table.hpp"
#include "quorel/desktop/commands/setting_commands.hpp"

namespace {

namespace core = quorel::core;
namespace json = quorel::base::json;
using namespace quorel::desktop;
using quorel::fuzz::require;

// Picks a command by the first byte, treats the rest as its argument text, and holds what the
// program's readers make of that text against the parsed JSON. The text is parsed once; the
// readers under test and the checks both work from that one result. A table gives each command its
// keys and kinds of reader, and every read ends either in a comparison with the JSON value or in a
// check of the refusal. Settings commands are then built and their values held against a second
// statement of the rules. Last, the separate key reader is compared with the general one.
enum class Reader : std::uint8_t {
  Bool,
  U8,
  F64,
  U64,
  OptU64,
  Text,
  OptText,
  TextList,
  Request,
  Pair,
  Speak,
  Voice,
  CallScope,
  StartMode,
  Mode,
  Theme,
  CloseAction,
  BubbleStyle,
  SpeakPlayback,
  Slot,
};

// The keys view string literals, so a Param can be copied and kept freely. The order within a
// command matters, as a settings command's refusal is held against the first one.
struct Param {
  std::string_view key;
  Reader reader;
};

// What each command reads, in its order.
std::vector<Param> params_of(CommandId id) {
  using R = Reader;
  switch (id) {
    case CommandId::app_icon:
      return {{"id", R::Text}};
    case CommandId::clear_api_key:
    case CommandId::select_api_key:
      return {{"slot", R::Slot}};
    case CommandId::verify_and_store_api_key:
      return {{"slot", R::Slot}, {"key", R::Text}};
    case CommandId::fit_main:
      return {{"height", R::F64}};
    case CommandId::fit_bubble:
      return {{"width", R::F64}, {"height", R::F64}, {"lift", R::F64}};
    case CommandId::open_settings:
      return {{"section", R::OptText}};
    case CommandId::play_voice_preview:
      return {{"request", R::Request}, {"voice", R::Text}};
    case CommandId::stop_voice_preview:
      return {{"request", R::Request}};
    case CommandId::set_voice:
      return {{"request", R::Request}, {"voice", R::Voice}};
    case CommandId::set_levels_subscribed:
      return {{"subscribed", R::Bool}};
    case CommandId::suspend_toggle_shortcut:
      return {{"suspended", R::Bool}};
    case CommandId::set_toggle_shortcut:
      return {{"shortcut", R::OptText}};
    case CommandId::set_original_volume:
    case CommandId::set_translation_volume:
      return {{"percent", R::U8}};
    case CommandId::select_microphone:
    case CommandId::select_headphones:
    case CommandId::select_call_app:
    case CommandId::select_listen_app:
      return {{"id", R::OptText}};
    case CommandId::set_daily_cap:
    case CommandId::set_monthly_cap:
      return {{"capUsdMicros", R::OptU64}};
    case CommandId::set_stop_at_cap:
    case CommandId::set_notify_spending:
    case CommandId::set_check_updates:
    case CommandId::set_speaker_mode:
    case CommandId::set_hear_own_translation:
    case CommandId::set_speak_echo_guard:
    case CommandId::set_translation_enabled:
      return {{"enabled", R::Bool}};
    case CommandId::set_start_mode:
      return {{"mode", R::StartMode}};
    case CommandId::set_currency:
      return {{"currency", R::OptText}};
    case CommandId::set_ui_language:
      return {{"language", R::OptText}};
    case CommandId::set_pill_visible:
      return {{"visible", R::Bool}};
    case CommandId::set_favorite_languages:
      return {{"codes", R::TextList}};
    case CommandId::set_favorite_voices:
      return {{"names", R::TextList}};
    case CommandId::set_close_action:
      return {{"action", R::CloseAction}};
    case CommandId::set_bubble_style:
      return {{"style", R::BubbleStyle}};
    case CommandId::set_theme:
      return {{"theme", R::Theme}};
    case CommandId::set_consent_accepted:
      return {{"accepted", R::Bool}};
    case CommandId::set_speak_output:
      return {{"output", R::Speak}};
    case CommandId::set_speak_playback:
      return {{"playback", R::SpeakPlayback}};
    case CommandId::set_call_scope:
      return {{"scope", R::CallScope}};
    case CommandId::set_languages:
      return {{"languages", R::Pair}};
    case CommandId::set_mode:
      return {{"mode", R::Mode}};
    case CommandId::set_onboarding_done:
      return {{"done", R::Bool}};
    // A command that is not listed counts as having no arguments, so nothing is read for it. If
    // such a command is a settings command and refuses an argument, the target fails, which shows
    // that its entry is absent.
    default:
      return {};
  }
}

// Gives null when there is no document, when it is not an object and when the key is absent. A
// text such as [1] is therefore JSON in which each key is missing.
const json::Value* member(const json::Value* doc, std::string_view key) {
  return doc && doc->is_object() ? doc->find(key) : nullptr;
}

// Equal value is not enough: the number must also be marked as integer text.
bool same_u64(const json::Value* v, std::uint64_t n) {
  return v && v->is_number() && v->number().integer_text && v->as_u64() == n;
}
bool same_text(const json::Value* v, std::string_view s) {
  return v && v->is_string() && v->string() == s;
}
// A null pointer stands for an absent key. For an optional argument {} and {"id":null} mean the
// same, and both must read as no value.
bool absent_or_null(const json::Value* v) { return v == nullptr || v->is_null(); }

// The record's fields from an object by name or from an array of exactly that many.
const json::Value* field(const json::Value* v, std::string_view name, std::size_t index,
                         std::size_t count) {
  // {"page":3,"number":7} and [3,7] describe the same record. An array of another length gives
  // null, which fails the comparison, so a reader that took [3,7,9] would be caught.
  if (v && v->is_object()) return v->find(name);
  if (v && v->is_array() && v->items().size() == count) return &v->items()[index];
  return nullptr;
}

template <class E>
bool same_name(const json::Value* v, E value) {
  // Compares by the name the page uses, so a reader that accepted another spelling of the same
  // choice would fail here.
  return same_text(v, core::page_text(value));
}

// Whether `reason` is one the readers give for a text they cannot read at all.
bool is_unreadable_reason(std::string_view reason) {
  using json::ReadErrorKind;
  // The reasons are compared as text. An unreadable text whose reason matches none of these kinds
  // makes the refusal check fail, so a further kind has to be listed here as well.
  for (const auto kind : {ReadErrorKind::Syntax, ReadErrorKind::ByteOrderMark,
                          ReadErrorKind::TooDeep, ReadErrorKind::NumberOutOfRange}) {
    if (reason == unreadable_reason(kind)) return true;
  }
  return false;
}

// The refusal is this command's, for this key, of the right kind for what the JSON holds.
void check_refusal(const ArgumentRefusal& r, const Param& p, const json::Value* doc,
                   std::string_view command) {
  require(r.key == p.key, "a refusal names its key");
  const std::string text = r.text(command);
  require(text.find(command) != std::string::npos && text.find(p.key) != std::string::npos,
          "a refusal's text names the command and the key");
  // Without a document nobody can say whether the key was there, so Missing is wrong here and only
  // an unreadable reason will do. This has to come before the lookups below.
  if (doc == nullptr) {
    require(r.kind == ArgumentRefusal::Kind::Invalid && is_unreadable_reason(r.reason),
            "a text that is not JSON is refused as unreadable, with why");
    return;
  }
  require(!is_unreadable_reason(r.reason), "a JSON text is never refused as unreadable");
  switch (r.kind) {
    case ArgumentRefusal::Kind::Missing:
      // A null under the key is still a member: {"height":null} may be refused as invalid but not
      // as missing.
      require(doc != nullptr && member(doc, p.key) == nullptr, "missing only when absent");
      break;
    case ArgumentRefusal::Kind::Invalid:
      require(member(doc, p.key) != nullptr && !r.reason.empty(),
              "invalid only for a value there, with a reason");
      break;
  }
}

// Sends a refusal to its check and a value to `holds`, together with the JSON member. That member
// may be null, so each comparison has to test the pointer before using it.
template <class T>
void expect(const ArgResult<T>& got, const Param& p, const json::Value* doc,
            std::string_view command, auto&& holds) {
  // Optional readers need this line: if one gave no value for broken text, the member would be
  // null as well, and the comparison would accept it as an absent key.
  if (doc == nullptr) require(!got.has_value(), "nothing is read from a text that is not JSON");
  if (!got) return check_refusal(got.error(), p, doc, command);
  require(holds(*got, member(doc, p.key)), "the value read is the JSON's");
}

// Reads one parameter and checks it against the JSON.
void read_param(const Arguments& args, const Param& p, const json::Value* doc,
                std::string_view command) {
  using R = Reader;
  const auto check = [&](const auto& got, auto&& holds) { expect(got, p, doc, command, holds); };
  const auto by_name = [&](const auto& got) {
    check(got, [](auto e, auto* v) { return same_name(v, e); });
  };
  switch (p.reader) {
    case R::Bool:
      return check(args.boolean(p.key),
                   [](bool b, auto* v) { return v && v->is_bool() && v->as_bool() == b; });
    case R::U8:
      return check(args.u8(p.key), [](std::uint8_t n, auto* v) { return same_u64(v, n); });
    case R::F64:
      // No integer text is asked for here, so 80 and 80.5 are both good values.
      return check(args.f64(p.key),
                   [](double d, auto* v) { return v && v->is_number() && v->as_f64() == d; });
    case R::U64:
      return check(args.u64(p.key), [](std::uint64_t n, auto* v) { return same_u64(v, n); });
    case R::OptU64:
      return check(args.optional_u64(p.key), [](std::optional<std::uint64_t> n, auto* v) {
        // Zero is a value, not an absence: {"capUsdMicros":0} must read as 0, and no value is
        // accepted only for null or a missing key.
        return n ? same_u64(v, *n) : absent_or_null(v);
      });
    case R::Text:
      return check(args.text(p.key), [](const std::string& s, auto* v) { return same_text(v, s); });
    case R::OptText:
      return check(args.optional_text(p.key), [](const std::optional<std::string>& s, auto* v) {
        return s ? same_text(v, *s) : absent_or_null(v);
      });
    case R::TextList:
      return check(args.text_list(p.key), [](const std::vector<std::string>& list, auto* v) {
        // The length is compared first, so the loop can index both lists. Order counts, and a list
        // such as ["a",1] must be refused whole, since its second item is no text.
        if (!v || !v->is_array() || v->items().size() != list.size()) return false;
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (!same_text(&v->items()[i], list[i])) return false;
        }
        return true;
      });
    case R::Request:
      return check(args.request(p.key), [](RequestDto r, auto* v) {
        return same_u64(field(v, "page", 0, 2), r.page) &&
               same_u64(field(v, "number", 1, 2), r.number);
      });
    case R::Pair:
      return check(args.language_pair(p.key), [](const LanguagePairDto& pair, auto* v) {
        return same_text(field(v, "mine", 0, 2), pair.mine) &&
               same_text(field(v, "theirs", 1, 2), pair.theirs);
      });
    case R::Speak:
      return check(args.speak_output(p.key), [](const SpeakOutputDto& o, auto* v) {
        if (!v || !v->is_object()) return false;
        // For a file the device id is not looked at. For a device the key must be there, as a text
        // or as an explicit null, so {"kind":"device"} alone has to be refused.
        if (o.kind == SpeakOutputDto::Kind::File) return same_text(v->find("kind"), "file");
        const auto* id = v->find("deviceId");
        return same_text(v->find("kind"), "device") &&
               (o.device_id ? same_text(id, *o.device_id) : id && id->is_null());
      });
    case R::Voice:
      return check(args.voice(p.key), [](const VoiceDto& d, auto* v) {
        if (!v || !v->is_object()) return false;
        // A reproduced voice needs only its kind; a prebuilt one must also carry its name,
        // unchanged.
        if (d.kind == VoiceDto::Kind::Reproduced) return same_text(v->find("kind"), "reproduced");
        return same_text(v->find("kind"), "prebuilt") && same_text(v->find("name"), d.name);
      });
    case R::CallScope:
      return by_name(call_scope_from_name(args, p.key));
    case R::StartMode:
      return by_name(start_mode_from_name(args, p.key));
    case R::Mode:
      // The mode has a naming function of its own, so it cannot go through `by_name`.
      return check(mode_from_name(args, p.key),
                   [](auto e, auto* v) { return same_text(v, mode_name(e)); });
    case R::Theme:
      return by_name(theme_from_name(args, p.key));
    case R::CloseAction:
      return by_name(close_action_from_name(args, p.key));
    case R::BubbleStyle:
      return by_name(bubble_style_from_name(args, p.key));
    case R::SpeakPlayback:
      return by_name(speak_playback_from_name(args, p.key));
    case R::Slot:
      // This reader takes no key and looks up the slot by itself, so the key in the table has to
      // be the one it uses, or the refusal check fails.
      return by_name(api_key_slot_from_args(args));
  }
}

// An empty list passes, and repeated entries are not looked at. `tags` chooses the rule for an
// entry: a language tag, or any text that is not blank.
bool favorites_pass(const std::vector<std::string>& list, bool tags) {
  if (list.size() > kMaxFavorites) return false;
  return std::all_of(list.begin(), list.end(), [&](const std::string& s) {
    return tags ? core::is_language_tag(s) : !is_blank(s);
  });
}

// Describes the code as a built command must hold it: "EUR" passes and "eur" does not. What a page
// may send is judged separately, by the normalising function in `check_refuses`.
bool currency_code(const std::string& s) {
  return s.size() == 3 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A built engine command holds values its command's check accepts.
bool passes_checks(const core::EngineCommand& built) {
  using C = core::EngineCommand;
  return std::visit(
      [](const auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, C::SetOriginalVolume>) {
          // An eight-bit percent reaches 255, so the upper bound matters as much as the lower one.
          // The original's volume stops at 5, while the translation's may go down to 0.
          return c.percent >= 5 && c.percent <= 100;
        } else if constexpr (std::is_same_v<T, C::SetTranslationVolume>) {
          return c.percent <= 100;
        } else if constexpr (std::is_same_v<T, C::SelectMicrophone> ||
                             std::is_same_v<T, C::SelectHeadphones>) {
          // No device is a valid choice; a blank name is not.
          return !c.device_id || !is_blank(*c.device_id);
        } else if constexpr (std::is_same_v<T, C::SelectCallApp> ||
                             std::is_same_v<T, C::SelectListenApp>) {
          return !c.app_id || !is_blank(*c.app_id);
        } else if constexpr (std::is_same_v<T, C::SetCurrency>) {
          return !c.code || currency_code(*c.code);
        } else if constexpr (std::is_same_v<T, C::SetUiLanguage>) {
          return !c.tag || core::is_language_tag(*c.tag);
        } else if constexpr (std::is_same_v<T, C::SetFavoriteLanguages>) {
          return favorites_pass(c.tags, true);
        } else if constexpr (std::is_same_v<T, C::SetFavoriteVoices>) {
          return favorites_pass(c.names, false);
        } else if constexpr (std::is_same_v<T, C::SetSpeakOutput>) {
          return c.output.is_file() || !c.output.device_id || !is_blank(*c.output.device_id);
        } else if constexpr (std::is_same_v<T, C::SetLanguages>) {
          // The engine's command can hold no languages at all, but one built from a page's call
          // must have both.
          return c.languages && core::is_language_tag(c.languages->mine) &&
                 core::is_language_tag(c.languages->theirs);
        } else {
          // Commands without a rule pass. A command that gains a check needs a branch here and a
          // case in `check_refuses`, or its refusals will fail the target.
          return true;
        }
      },
      built.kind);
}

// "invalid_argument" for a command whose value was read: the value fails its check.
bool check_refuses(CommandId id, const Arguments& args) {
  // Reads the argument again and tells whether its check should refuse it. An argument that could
  // not be read gives false, because that case must be reported as a refusal with a key and not as
  // "invalid_argument".
  switch (id) {
    case CommandId::set_original_volume: {
      const auto p = args.u8("percent");
      // 4 and 101 are refused, 5 and 100 are not.
      return p && (*p < 5 || *p > 100);
    }
    case CommandId::set_translation_volume: {
      const auto p = args.u8("percent");
      return p && *p > 100;
    }
    case CommandId::select_microphone:
    case CommandId::select_headphones:
    case CommandId::select_call_app:
    case CommandId::select_listen_app: {
      const auto t = args.optional_text("id");
      // Three questions in turn: was the argument read, does it hold a text, and is that text
      // blank. A null id stops at the second and is not refused.
      return t && *t && is_blank(**t);
    }
    case CommandId::set_currency: {
      const auto t = args.optional_text("currency");
      return t && *t && !core::normalize_currency_code(**t);
    }
    case CommandId::set_ui_language: {
      const auto t = args.optional_text("language");
      return t && *t && !core::is_language_tag(**t);
    }
    case CommandId::set_favorite_languages: {
      const auto l = args.text_list("codes");
      return l && !favorites_pass(*l, true);
    }
    case CommandId::set_favorite_voices: {
      const auto l = args.text_list("names");
      return l && !favorites_pass(*l, false);
    }
    case CommandId::set_speak_output: {
      const auto o = args.speak_output("output");
      return o && o->kind == SpeakOutputDto::Kind::Device && o->device_id &&
             is_blank(*o->device_id);
    }
    case CommandId::set_languages: {
      const auto pair = args.language_pair("languages");
      return pair && (!core::is_language_tag(pair->mine) || !core::is_language_tag(pair->theirs));
    }
    default:
      return false;
  }
}

bool same_refusal(const ArgumentRefusal& a, const ArgumentRefusal& b) {
  return a.kind == b.kind && a.key == b.key && a.reason == b.reason;
}

void check_key_reader(std::string_view text, const Arguments& args, const json::Value* doc) {
  auto by_key_reader = read_key_arguments(text);
  // When the text is not JSON, the key reader must refuse it too, and with one of the unreadable
  // reasons.
  require(doc != nullptr || (!by_key_reader && is_unreadable_reason(by_key_reader.error().reason)),
          "the key reader cannot read what the general reader cannot");
  if (doc != nullptr && !by_key_reader) {
    require(!is_unreadable_reason(by_key_reader.error().reason),
            "the key reader reads as JSON what the general reader reads");
  }
  const auto slot = api_key_slot_from_args(args);
  const auto key = args.text("key");
  // The slot is judged before the key. For {} both are missing, and the refusal expected from the
  // key reader is the slot's.
  if (!slot || !key) {
    require(!by_key_reader, "the key reader refuses what the general reader refuses");
    require(same_refusal(by_key_reader.error(), slot ? key.error() : slot.error()),
            "both readers refuse alike");
    return;
  }
  require(by_key_reader.has_value(), "the key reader takes what the general reader takes");
  require(by_key_reader->slot == *slot && by_key_reader->key.text() == *key,
          "both readers read the same slot and key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no byte to pick a command with.
  if (size == 0) return 0;
  // The remainder keeps the index inside the table, so any first byte picks a command and higher
  // bytes wrap round to its start.
  const auto& entry = command_table()[data[0] % kCommandCount];
  const std::string_view text = quorel::fuzz::as_text(data + 1, size - 1);

  const auto parsed = json::read(text);
  // The pointer refers into `parsed`, which therefore has to live until the last check.
  const json::Value* doc = parsed ? &*parsed : nullptr;
  const Arguments args =
      doc ? Arguments(*doc) : Arguments::unreadable(unreadable_reason(parsed.error().kind));

  for (const Param& p : params_of(entry.id)) read_param(args, p, doc, entry.name);

  if (builds_engine_command(entry.id)) {
    // Three outcomes are possible: a built command, a refusal of an argument, or a value that was
    // read and then turned down by its check. Each has a test of its own.
    const auto built = build_setting_command(entry.id, args);
    if (built) {
      require(passes_checks(*built), "a built command passes its checks");
    } else if (built.error().refusal) {
      const auto params = params_of(entry.id);
      require(!params.empty(), "only a command with arguments refuses them");
      read_param(args, params.front(), doc, entry.name);
      // The refusal is held against the first key only, so a settings command that refused over a
      // second key would fail here.
      check_refusal(*built.error().refusal, params.front(), doc, entry.name);
    } else {
      require(check_refuses(entry.id, args), "invalid_argument only for a value its check refuses");
    }
  }
  // The key reader runs for its own command and for any first byte of 128 or more, so it also
  // meets texts shaped for other commands.
  if (entry.id == CommandId::verify_and_store_api_key || (data[0] & 0x80) != 0) {
    check_key_reader(text, args, doc);
  }
  return 0;
}
