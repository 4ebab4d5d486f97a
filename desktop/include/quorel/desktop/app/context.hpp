#pragma once
// The compiled-in application context: the product's name, identifier and version, and which
// window may call which command.

#include "quorel/desktop/config/generated_context.hpp"
#include "quorel/shell/grants.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kProductName = config::kProductName;
inline constexpr std::string_view kIdentifier = config::kIdentifier;
inline constexpr std::string_view kVersion = config::kVersionText;

// The grants of the application's commands and of the five shell commands the pages use.
shell::CommandAuthority command_authority();

// Runs once, on the context thread.
shell::Context create_generated_context();

}  // namespace quorel::desktop
