#pragma once
// The parts of the media table, one per source file, and what they share.
#include <cstdint>
#include <span>
#include <string>

#include "api/kit/row.hpp"
#include "core/command.hpp"

namespace tw::api::media {

// The time-out of requests the service may take long over (reference generation, slides).
inline constexpr std::uint32_t kLongMediaSeconds = 600;

// "/modules/{moduleId}/{kind}" for a reference kind (refused otherwise).
Result<std::string> reference_base_path(const RowArgs& args);
// The same followed by "/" and the encoded `setId`.
Result<std::string> reference_item_path(const RowArgs& args);

// Generation, listing and deletion of media and references.
std::span<const CommandDef> media_rows();
// Lesson slides and progress.
std::span<const CommandDef> lesson_rows();
// get_animvideo, get_video, get_podcast, get_reference.
std::span<const CommandDef> artifact_fetch_commands();
// save_image_file.
std::span<const CommandDef> image_commands();

}  // namespace tw::api::media
