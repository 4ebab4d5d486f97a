// The argument readers: number forms, null against missing, records as objects and arrays,
// tagged records, enumeration names; and the shared list checks.

#include "quorel/desktop/commands/arguments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorel/base/json.hpp"

namespace quorel::desktop {
namespace {

using Kind = ArgumentRefusal::Kind;

// Text that is not valid JSON marks the test as failed but does not stop it; the null value
// returned lets the rest of the table run.
base::json::Value parse(std::string_view text) {
  auto v = base::json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : base::json::Value();
}

// What a reader gave, as one comparable text: "ok:<value>" or the refusal kind with its key.
template <class T, class Show>
std::string outcome(const ArgResult<T>& r, Show show) {
  if (r) return "ok:" + show(*r);
  // A missing key and a wrong value are kept apart, because an optional argument accepts the first
  // and still refuses the second.
  if (r.error().kind == Kind::Missing) return "missing:" + r.error().key;
  return "invalid:" + r.error().key;
}

// The quotes keep blanks at the ends visible and tell a text that reads "none" from no text at
// all.
std::string show_opt_text(const std::optional<std::string>& s) {
  return s ? "'" + *s + "'" : "none";
}
std::string show_opt_u64(const std::optional<std::uint64_t>& n) {
  return n ? std::to_string(*n) : "none";
}

using Reader = std::function<std::string(const Arguments&)>;

// Each reader fixes one key and one kind of value, so a row of the table needs only the reader,
// the JSON and the expected text.
const Reader kU8 = [](const Arguments& a) {
  return outcome(a.u8("percent"), [](std::uint8_t v) { return std::to_string(v); });
};
const Reader kOptU64 = [](const Arguments& a) {
  return outcome(a.optional_u64("capUsdMicros"), show_opt_u64);
};
const Reader kBool = [](const Arguments& a) {
  return outcome(a.boolean("enabled"), [](bool b) { return std::string(b ? "true" : "false"); });
};
const Reader kOptText = [](const Arguments& a) {
  return outcome(a.optional_text("id"), show_opt_text);
};
// Brackets show where each entry begins and ends, so ["a"," b ","a"] becomes "[a][ b ][a]" and an
// empty list leaves just "ok:".
const Reader kList = [](const Arguments& a) {
  return outcome(a.text_list("names"), [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += "[" + s + "]";
    return out;
  });
};
// This reader takes no key from the caller; the rows show that it looks under "request". The slash
// keeps page and number apart, so swapped fields would show.
const Reader kRequest = [](const Arguments& a) {
  return outcome(request_dto_from_args(a), [](const RequestDto& r) {
    return std::to_string(r.page) + "/" + std::to_string(r.number);
  });
};
const Reader kPair = [](const Arguments& a) {
  return outcome(a.language_pair("languages"),
                 [](const LanguagePairDto& p) { return p.mine + ">" + p.theirs; });
};
// The device id is shown only for a device. A null id gives "device:none", while an id that is
// left out is refused before this point.
const Reader kOutput = [](const Arguments& a) {
  return outcome(a.speak_output("output"), [](const SpeakOutputDto& o) {
    return o.kind == SpeakOutputDto::Kind::File ? std::string("file")
                                                : "device:" + show_opt_text(o.device_id);
  });
};
// A name sent along with a reproduced voice does not show here, so that row checks the kind alone.
const Reader kVoice = [](const Arguments& a) {
  return outcome(a.voice("voice"), [](const VoiceDto& v) {
    return v.kind == VoiceDto::Kind::Reproduced ? std::string("reproduced") : "prebuilt:" + v.name;
  });
};
// Enumerations are shown by their number, so the table also pins the order of the enumerators:
// "other" must be 2. Reordering them breaks these rows even if the names still match.
const Reader kScope = [](const Arguments& a) {
  return outcome(call_scope_from_name(a, "scope"),
                 [](core::CallScope s) { return std::to_string(static_cast<int>(s)); });
};
const Reader kMode = [](const Arguments& a) {
  return outcome(mode_from_name(a, "mode"),
                 [](core::EngineMode m) { return std::to_string(static_cast<int>(m)); });
};
const Reader kSlot = [](const Arguments& a) {
  return outcome(api_key_slot_from_args(a),
                 [](core::KeySlot s) { return std::to_string(static_cast<int>(s)); });
};
// The pages write "bySentence", and the other spelling "by_sentence" is refused here, so the two
// forms cannot be mixed up.
const Reader kPlayback = [](const Arguments& a) {
  return outcome(speak_playback_from_name(a, "playback"),
                 [](core::SpeakPlayback p) { return std::to_string(static_cast<int>(p)); });
};

TEST(Arguments, ReadersTable) {
  struct Case {
    const char* name;
    // Points at one of the readers above, which live as long as the program, so no function object
    // is copied into the rows.
    const Reader* reader;
    const char* args;
    const char* expected;
  };
  // Numbers go by their written form: 5.0 and 5e0 are refused although both equal 5. The limits
  // are tested on both sides, 255 against 256 and 18446744073709551615 against one more. Null is
  // invalid for a required value and means "none" for an optional one. Records may come as objects
  // or as arrays in field order; an object may carry extra fields, but an array must have exactly
  // the right length.
  const Case cases[] = {
      {"u8 low", &kU8, R"({"percent":0})", "ok:0"},
      {"u8 high", &kU8, R"({"percent":255})", "ok:255"},
      {"u8 over", &kU8, R"({"percent":256})", "invalid:percent"},
      {"u8 negative", &kU8, R"({"percent":-1})", "invalid:percent"},
      {"u8 fraction form", &kU8, R"({"percent":5.0})", "invalid:percent"},
      {"u8 exponent form", &kU8, R"({"percent":5e0})", "invalid:percent"},
      {"u8 text", &kU8, R"({"percent":"5"})", "invalid:percent"},
      {"u8 missing", &kU8, R"({"percentage":5})", "missing:percent"},
      {"u8 null", &kU8, R"({"percent":null})", "invalid:percent"},
      {"key case matters", &kU8, R"({"Percent":5})", "missing:percent"},
      {"extra keys ignored", &kU8, R"({"percent":7,"other":[1,{}]})", "ok:7"},
      {"later duplicate wins", &kU8, R"({"percent":7,"percent":8})", "ok:8"},
      {"u64 max", &kOptU64, R"({"capUsdMicros":18446744073709551615})", "ok:18446744073709551615"},
      {"u64 beyond", &kOptU64, R"({"capUsdMicros":18446744073709551616})", "invalid:capUsdMicros"},
      {"u64 zero is a cap", &kOptU64, R"({"capUsdMicros":0})", "ok:0"},
      {"optional null", &kOptU64, R"({"capUsdMicros":null})", "ok:none"},
      {"optional missing", &kOptU64, R"({})", "ok:none"},
      {"optional negative", &kOptU64, R"({"capUsdMicros":-5})", "invalid:capUsdMicros"},
      {"bool", &kBool, R"({"enabled":false})", "ok:false"},
      {"bool as text", &kBool, R"({"enabled":"true"})", "invalid:enabled"},
      {"bool as number", &kBool, R"({"enabled":1})", "invalid:enabled"},
      {"bool missing", &kBool, R"({})", "missing:enabled"},
      {"arguments not an object", &kBool, R"([true])", "missing:enabled"},
      {"text kept as sent", &kOptText, R"({"id":"  {dev} "})", "ok:'  {dev} '"},
      {"text null", &kOptText, R"({"id":null})", "ok:none"},
      {"text number", &kOptText, R"({"id":5})", "invalid:id"},
      {"list", &kList, R"({"names":["a"," b ","a"]})", "ok:[a][ b ][a]"},
      {"list empty", &kList, R"({"names":[]})", "ok:"},
      {"list with a number", &kList, R"({"names":["a",1]})", "invalid:names"},
      {"list null", &kList, R"({"names":null})", "invalid:names"},
      {"request object", &kRequest, R"({"request":{"page":3,"number":7}})", "ok:3/7"},
      {"request array", &kRequest, R"({"request":[3,7]})", "ok:3/7"},
      {"request extra field", &kRequest, R"({"request":{"page":3,"number":7,"x":1}})", "ok:3/7"},
      {"request negative", &kRequest, R"({"request":{"page":-1,"number":7}})", "invalid:request"},
      {"request fraction", &kRequest, R"({"request":{"page":1.5,"number":7}})", "invalid:request"},
      {"request half", &kRequest, R"({"request":{"page":3}})", "invalid:request"},
      {"request short array", &kRequest, R"({"request":[3]})", "invalid:request"},
      {"request long array", &kRequest, R"({"request":[3,7,9]})", "invalid:request"},
      {"request beyond u64", &kRequest, R"({"request":[18446744073709551616,1]})",
       "invalid:request"},
      {"pair object", &kPair, R"({"languages":{"mine":"de","theirs":"en"}})", "ok:de>en"},
      {"pair array", &kPair, R"({"languages":["de","en"]})", "ok:de>en"},
      {"pair null", &kPair, R"({"languages":null})", "invalid:languages"},
      {"pair missing", &kPair, R"({})", "missing:languages"},
      {"pair half", &kPair, R"({"languages":{"mine":"de"}})", "invalid:languages"},
      {"pair number", &kPair, R"({"languages":{"mine":"de","theirs":1}})", "invalid:languages"},
      {"output file", &kOutput, R"({"output":{"kind":"file"}})", "ok:file"},
      {"output file ignores id", &kOutput, R"({"output":{"kind":"file","deviceId":"x"}})",
       "ok:file"},
      {"output device", &kOutput, R"({"output":{"kind":"device","deviceId":" x "}})",
       "ok:device:' x '"},
      {"output default device", &kOutput, R"({"output":{"kind":"device","deviceId":null}})",
       "ok:device:none"},
      {"output device without id", &kOutput, R"({"output":{"kind":"device"}})", "invalid:output"},
      {"output unknown kind", &kOutput, R"({"output":{"kind":"Device","deviceId":"x"}})",
       "invalid:output"},
      {"output no kind", &kOutput, R"({"output":{"deviceId":"x"}})", "invalid:output"},
      {"output as text", &kOutput, R"({"output":"file"})", "invalid:output"},
      {"voice reproduced", &kVoice, R"({"voice":{"kind":"reproduced","name":"x"}})",
       "ok:reproduced"},
      {"voice prebuilt", &kVoice, R"({"voice":{"kind":"prebuilt","name":"Kore"}})",
       "ok:prebuilt:Kore"},
      {"voice prebuilt without name", &kVoice, R"({"voice":{"kind":"prebuilt"}})", "invalid:voice"},
      {"scope third", &kScope, R"({"scope":"other"})", "ok:2"},
      {"scope case", &kScope, R"({"scope":"Both"})", "invalid:scope"},
      {"scope number", &kScope, R"({"scope":0})", "invalid:scope"},
      {"mode tryVoice", &kMode, R"({"mode":"tryVoice"})", "ok:1"},
      {"mode snake", &kMode, R"({"mode":"try_voice"})", "invalid:mode"},
      {"mode lower", &kMode, R"({"mode":"tryvoice"})", "invalid:mode"},
      {"slot paid", &kSlot, R"({"slot":"paid"})", "ok:1"},
      {"slot capitals", &kSlot, R"({"slot":"PAID"})", "invalid:slot"},
      {"playback page name", &kPlayback, R"({"playback":"bySentence"})", "ok:1"},
      {"playback file name", &kPlayback, R"({"playback":"by_sentence"})", "invalid:playback"},
  };
  for (const Case& c : cases) {
    const auto json = parse(c.args);
    // The reader returns a std::string, so the comparison with the expected literal goes by text
    // and not by pointer.
    EXPECT_EQ((*c.reader)(Arguments(json)), c.expected) << c.name << ": " << c.args;
  }
}

// When the arguments as a whole could not be read, no key can be called absent. An optional value
// is therefore refused too, although with readable arguments a missing one would simply be none.
TEST(Arguments, AnUnreadableTextIsRefusedForEveryKeyWithItsReason) {
  const Arguments unreadable = Arguments::unreadable("why");
  EXPECT_EQ(kBool(unreadable), "invalid:enabled");
  EXPECT_EQ(kOptU64(unreadable), "invalid:capUsdMicros");  // optional or not
  EXPECT_EQ(kOptText(unreadable), "invalid:id");
  // The full message carries the key, the command's name and the reason given above, in this fixed
  // wording.
  EXPECT_EQ(unreadable.boolean("enabled").error().text("set_check_updates"),
            "invalid args `enabled` for command `set_check_updates`: why");
}

TEST(Arguments, ReasonsNameTheExpectedShape) {
  struct Case {
    const char* args;
    // Takes error() straight from the result, which is defined only for a refusal, so each row has
    // to hold arguments that the reader turns down.
    std::function<ArgumentRefusal(const Arguments&)> read;
    // A part of the reason and not the whole of it, so the wording around the type's name is free
    // to change.
    const char* expected;
  };
  // How far the reader got decides which name appears. With {"kind":"device"} the variant is known
  // and its missing field is the trouble, so the reason names the variant. With 3 or an unknown
  // kind no variant can be picked, so the reason names the whole enumeration.
  const Case cases[] = {
      {R"({"request":"x"})", [](const Arguments& a) { return a.request("request").error(); },
       "struct RequestDto"},
      {R"({"languages":null})",
       [](const Arguments& a) { return a.language_pair("languages").error(); },
       "struct LanguagePairDto"},
      {R"({"output":{"kind":"device"}})",
       [](const Arguments& a) { return a.speak_output("output").error(); },
       "struct variant SpeakOutputDto::Device"},
      {R"({"output":3})", [](const Arguments& a) { return a.speak_output("output").error(); },
       "internally tagged enum SpeakOutputDto"},
      {R"({"voice":{"kind":"prebuilt"}})",
       [](const Arguments& a) { return a.voice("voice").error(); },
       "struct variant VoiceDto::Prebuilt"},
      {R"({"voice":{"kind":"x"}})", [](const Arguments& a) { return a.voice("voice").error(); },
       "internally tagged enum VoiceDto"},
  };
  for (const Case& c : cases) {
    const auto json = parse(c.args);
    const auto refusal = c.read(Arguments(json));
    EXPECT_NE(refusal.reason.find(c.expected), std::string::npos) << refusal.reason;
    const auto text = refusal.text("some_command");
    EXPECT_NE(text.find("some_command"), std::string::npos) << text;
  }
  EXPECT_NE(kScope(Arguments(parse(R"({"scope":"Both"})"))).find("invalid"), std::string::npos);
  const auto refusal = call_scope_from_name(Arguments(parse(R"({"scope":"Both"})")), "scope");
  // The reason lists the names that would have been accepted, in the order of the enumerators.
  EXPECT_NE(refusal.error().reason.find("`both`, `mine`, `other`"), std::string::npos);
}

TEST(Arguments, ChecksPassValuesUnchangedOrRefuse) {
  using List = std::vector<std::string>;
  // Fifty entries are the most a list may hold, so this one sits exactly on the limit and the copy
  // with one more is refused. All fifty are the same name, which shows that duplicates are allowed
  // and counted.
  List fifty(50, "Puck");
  fifty[3] = " Zephyr ";
  EXPECT_EQ(favorite_voices_check(fifty), fifty);  // blanks around a name stay
  List over = fifty;
  over.push_back("Kore");
  EXPECT_EQ(favorite_voices_check(over), std::unexpected(CommandError::invalid_argument()));
  EXPECT_EQ(favorite_voices_check({}), List{});
  // One blank name refuses the whole list instead of being dropped from it. U+3000, the
  // ideographic space, counts as blank like a space or a tab.
  EXPECT_FALSE(favorite_voices_check(List{"Puck", " \t\u3000"}));

  // The same limit of fifty holds for languages. "DE" comes back in capitals, so the check does
  // not normalise what it accepts.
  List codes(50, "de");
  codes[0] = "DE";
  EXPECT_EQ(favorite_languages_check(codes), codes);  // case and duplicates stay
  codes.push_back("fr");
  EXPECT_FALSE(favorite_languages_check(codes));
  EXPECT_EQ(favorite_languages_check({}), List{});
  // One entry that is not a language tag is enough to refuse the list, although "de" beside it is
  // fine.
  EXPECT_FALSE(favorite_languages_check(List{"de", "not a tag"}));

  // A tag with a region passes unchanged. The extra parentheses keep the macro from splitting its
  // argument at the comma inside the braces.
  EXPECT_EQ(language_pair_check({"de-CH", "en"}), (LanguagePairDto{"de-CH", "en"}));
  // Both halves have to be valid: an empty second tag and a one-letter first tag each refuse the
  // pair.
  EXPECT_FALSE(language_pair_check({"de", ""}));
  EXPECT_FALSE(language_pair_check({"x", "en"}));
  // The no-break space U+00A0 and the line separator U+2028 are blank too, so a test for ASCII
  // blanks alone would not do. A text with a letter between blanks is not blank.
  EXPECT_TRUE(is_blank(" \t\n\u00a0\u2028"));
  EXPECT_FALSE(is_blank(" a "));
}

}  // namespace
}  // namespace quorel::desktop
