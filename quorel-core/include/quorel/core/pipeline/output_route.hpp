#pragma once
// What a direction plays: its translation, silence, or its own captured sound.

#include <cstdint>
#include <string_view>

namespace quorel::core {

enum class OutputRoute : std::uint8_t { Translation = 0, Silence = 1, Original = 2 };

// "translation", "silence", "original": the form events carry.
std::string_view output_route_name(OutputRoute route);

}  // namespace quorel::core
