/*
 * Joins the four media command tables, in the order listed, into one vector that is never freed,
 * so returned spans stay valid.
 */
#include "api/media/media_commands.hpp"

#include <vector>

#include "api/media/media_tables.hpp"

namespace tw::api::media {

std::span<const CommandDef> media_commands() {
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {media_rows(), lesson_rows(), artifact_fetch_commands(), image_commands()})
      v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw::api::media
