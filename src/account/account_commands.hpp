#pragma once
// The account area's commands: password sign-up and sign-in, recovery, session state, sign-out,
// the device identifier and browser sign-in.
#include <span>

#include "core/command.hpp"

namespace tw::account {

std::span<const CommandDef> password_commands();
std::span<const CommandDef> session_commands();
std::span<const CommandDef> device_commands();
std::span<const CommandDef> google_commands();
std::span<const CommandDef> apple_commands();

// All of the above, as one table for the registry.
std::span<const CommandDef> account_commands();

}  // namespace tw::account
