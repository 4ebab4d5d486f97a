// The parser of the live service's messages, and the base64 it carries audio in.
//  - A message reads as items in the order SetupComplete, Audio..., Usage, GoAway, each of the
//    three single ones at most once, and only a JSON object reads at all.
//  - The base64 decoder takes only canonical text: what it decodes encodes back to the same
//    text, and every encoding decodes back to its bytes.

#include <variant>

#include "fuzz_check.hpp"
#include "quorel/base/json.hpp"
#include "quorel/gemini/protocol.hpp"

namespace {

using quorel::fuzz::require;
using quorel::gemini::ServerItem;

// The place of an item in the order of a message.
int rank(const ServerItem& item) {
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ServerItem::SetupComplete>) return 0;
        if constexpr (std::is_same_v<E, ServerItem::Audio>) return 1;
        if constexpr (std::is_same_v<E, ServerItem::Usage>) return 2;
        return 3;
      },
      item.kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gemini = quorel::gemini;
  const std::string_view bytes = quorel::fuzz::as_text(data, size);

  const auto items = gemini::parse_server_message(bytes);
  if (items) {
    // Read as the parser reads: a number beyond a double is kept, as infinite.
    namespace json = quorel::base::json;
    const auto doc =
        json::read(bytes, json::ReadOptions{.beyond_double = json::BeyondDouble::Infinite});
    require(doc && doc->is_object(), "only an object reads");
    int last = -1;
    for (const ServerItem& item : *items) {
      const int r = rank(item);
      require(r > last || (r == 1 && last == 1), "items in their order, single ones once");
      last = r;
    }
  }

  if (const auto decoded = gemini::base64_decode(bytes)) {
    require(gemini::base64_encode(*decoded) == bytes, "only canonical base64 decodes");
  }
  const std::span<const std::uint8_t> raw(data, size);
  const auto again = gemini::base64_decode(gemini::base64_encode(raw));
  require(again && std::equal(again->begin(), again->end(), raw.begin(), raw.end()),
          "an encoding decodes back to its bytes");
  (void)gemini::parse_time_left(bytes);
  (void)gemini::is_reply_audio_type(bytes);
  return 0;
}
