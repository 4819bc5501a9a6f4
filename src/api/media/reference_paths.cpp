/*
 * Builds the paths of a module's references; the item path extends the base path, so a refused
 * kind fails both with the same error.
 */
#include "api/kit/reference_path.hpp"
#include "api/media/media_tables.hpp"
#include "core/encoding.hpp"

namespace tw::api::media {

Result<std::string> reference_base_path(const RowArgs& args) {
  return reference_kind_path(args.text("moduleId"), args.text("kind"));
}

Result<std::string> reference_item_path(const RowArgs& args) {
  auto base = reference_base_path(args);
  if (!base) return base;
  return *base + "/" + percent_encode(args.text("setId"));
}

}  // namespace tw::api::media
