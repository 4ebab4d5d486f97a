// The voice preview's answer: JSON, the base64 of its first audio element, and the WAV chunk walk.
// Every input is read twice: as the answer's body, and as the WAV file of a well-formed answer
// (the fuzzer seldom writes base64 that decodes to a WAV file by itself).
//  - The answer gives what a second reading, written here from the rules, gives: the first
//    audio element with string data of a "model_output" step, decoded, through a second walk.
//  - The WAV file gives what that second walk gives; samples are never empty.
//  - Samples found, written into a plain WAV file of their own, read back the same.

#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "quorel/base/json.hpp"
#include "quorel/gemini/protocol.hpp"
#include "quorel/gemini/voice_preview.hpp"

namespace {

namespace json = quorel::base::json;
using quorel::fuzz::require;
using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

std::uint64_t le(const Bytes& b, std::uint64_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
  return v;
}

bool tag(const Bytes& b, std::uint64_t at, const char (&t)[5]) {
  return b[at] == t[0] && b[at + 1] == t[1] && b[at + 2] == t[2] && b[at + 3] == t[3];
}

// 16-bit PCM, mono, 24 kHz, from the first "data" chunk after a valid "fmt " one.
std::optional<Samples> walk(const Bytes& b) {
  const std::uint64_t n = b.size();
  if (n < 20 || !tag(b, 0, "RIFF") || !tag(b, 8, "WAVE")) return std::nullopt;
  bool format = false;
  for (std::uint64_t at = 12; at + 8 <= n;) {
    const std::uint64_t usable = std::min(le(b, at + 4, 4), n - at - 8);
    const std::uint64_t p = at + 8;
    if (tag(b, at, "fmt ")) {
      if (usable < 16 || le(b, p, 2) != 1 || le(b, p + 2, 2) != 1 || le(b, p + 4, 4) != 24000 ||
          le(b, p + 14, 2) != 16) {
        return std::nullopt;
      }
      format = true;
    } else if (tag(b, at, "data")) {
      if (!format || usable < 2) return std::nullopt;
      Samples s;
      for (std::uint64_t i = 0; i + 1 < usable; i += 2) {
        s.push_back(static_cast<std::int16_t>(le(b, p + i, 2)));
      }
      return s;
    }
    at = p + usable + (usable & 1);
  }
  return std::nullopt;
}

bool is_string(const json::Value* v, std::string_view want = {}) {
  return v != nullptr && v->is_string() && (want.empty() || v->string() == want);
}

std::optional<Samples> expected_audio(std::string_view body) {
  const auto doc = json::read(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* steps = doc->find("steps");
  if (steps == nullptr || !steps->is_array()) return std::nullopt;
  for (const json::Value& step : steps->items()) {
    if (!step.is_object() || !is_string(step.find("type"), "model_output")) continue;
    const json::Value* content = step.find("content");
    if (content == nullptr || !content->is_array()) continue;
    for (const json::Value& e : content->items()) {
      if (!e.is_object() || !is_string(e.find("type"), "audio") || !is_string(e.find("data"))) {
        continue;
      }
      const auto wav = quorel::gemini::base64_decode(e.find("data")->string());
      return wav ? walk(*wav) : std::nullopt;
    }
  }
  return std::nullopt;
}

void put(Bytes& b, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes plain_wav(const Samples& s) {
  Bytes b = {'R', 'I', 'F', 'F'};
  put(b, static_cast<std::uint32_t>(36 + 2 * s.size()), 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(b, 16, 4);
  put(b, 1, 2);  // PCM
  put(b, 1, 2);  // mono
  put(b, 24000, 4);
  put(b, 48000, 4);
  put(b, 2, 2);
  put(b, 16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put(b, static_cast<std::uint32_t>(2 * s.size()), 4);
  for (const std::int16_t v : s) put(b, static_cast<std::uint16_t>(v), 2);
  return b;
}

std::string answer(const Bytes& wav) {
  return R"({"steps":[{"type":"model_output","content":[{"type":"text","data":"x"},)"
         R"({"type":"audio","data":")" +
         quorel::gemini::base64_encode(wav) + R"("}]}]})";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gemini = quorel::gemini;
  const std::string_view body = quorel::fuzz::as_text(data, size);
  require(gemini::read_interaction_audio(body) == expected_audio(body),
          "the answer gives what the rules give");

  const Bytes wav(data, data + size);
  const auto samples = gemini::read_interaction_audio(answer(wav));
  require(samples == walk(wav), "the chunk walk gives what the rules give");
  if (samples) {
    require(!samples->empty(), "samples are never empty");
    require(gemini::read_interaction_audio(answer(plain_wav(*samples))) == samples,
            "samples written as a plain WAV file read back the same");
  }
  return 0;
}
