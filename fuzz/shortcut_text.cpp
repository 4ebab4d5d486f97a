// The shortcut texts: the toggle shortcut as the settings store it and the page sends it, and the
// desktops' shared text form. What either reader takes, written in the desktops' canonical form,
// reads back with the desktops' reader as the same combination, and the canonical text of that
// is the same text again.

#include "quorel/platform/desktop/shortcut_text.hpp"

#include <string>

#include "fuzz_check.hpp"
#include "quorel/desktop/shell/toggle_shortcut/shortcut.hpp"

namespace {

namespace pd = quorel::platform::desktop;
using quorel::fuzz::require;

void round_trip(const pd::Shortcut& keys) {
  const std::string text = pd::shortcut_text(keys);
  const auto again = pd::parse_shortcut_text(text);
  require(again.has_value(), "the canonical text of a shortcut reads back");
  require(*again == keys, "the canonical text reads back as the same shortcut");
  require(pd::shortcut_text(*again) == text, "the canonical text is a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quorel::fuzz::as_text(data, size);
  if (const auto toggle = quorel::desktop::parse_shortcut(text)) {
    require(!toggle->keys.key.empty(), "a shortcut has a key");
    round_trip(toggle->keys);
  }
  if (const auto keys = pd::parse_shortcut_text(text)) round_trip(*keys);
  return 0;
}
