#pragma once

#include <string_view>

namespace quorel::gemini {

// Every record of the session task, its sends and its closing.
inline constexpr std::string_view kSessionTarget = "quorel_gemini::session::task";

}  // namespace quorel::gemini
