#pragma once
// `weft render`: one page, or a tile of it, through a page job, written as an RGBA PNG.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace weft {

// weft render FILE PAGE [--scale S] [--tile X Y W H] -o OUT.png (PAGE from 1; scale 1 = 72 dpi)
int run_render_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                       std::ostream& err);

}  // namespace weft
