#pragma once
// The text documents of the pages, compiled in byte for byte (ui/src/texts): the two tables and
// the Linux words laid over them.

#include <string_view>

namespace quorel::desktop {

std::string_view embedded_english_texts();
std::string_view embedded_french_texts();
std::string_view embedded_linux_english_texts();
std::string_view embedded_linux_french_texts();

}  // namespace quorel::desktop
