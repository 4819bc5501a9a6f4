#pragma once
// The media, reference, lesson-slide, lesson-progress and image commands.
#include <span>

#include "core/command.hpp"

namespace tw::api::media {

std::span<const CommandDef> media_commands();

}  // namespace tw::api::media
