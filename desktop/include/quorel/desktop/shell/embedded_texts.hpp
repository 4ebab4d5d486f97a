#pragma once
// The two text documents of the pages, compiled in byte for byte (ui/src/texts).

#include <string_view>

namespace quorel::desktop {

std::string_view embedded_english_texts();
std::string_view embedded_french_texts();

}  // namespace quorel::desktop
