#pragma once
// The compiled-in application context: the product's name, identifier and version, and which
// window may call which command.

#include "quorel/shell/grants.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kProductName = "Quorel";
inline constexpr std::string_view kIdentifier = "io.github.quorelhq.quorel";
inline constexpr std::string_view kVersion = "0.2.1";

// The grants of the application's commands and of the five shell commands the pages use.
shell::CommandAuthority command_authority();

// Runs once, on the context thread.
shell::Context create_generated_context();

}  // namespace quorel::desktop
