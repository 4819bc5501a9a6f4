#pragma once
// `weft render`: one page, a range of pages, or a tile of each, through page jobs on one parse of
// the document, each written as a PNG.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace weft {

// weft render FILE PAGE|FIRST-LAST [--scale S] [--tile X Y W H] -o OUT.png (pages from 1; scale 1 = 72 dpi);
// "%d" in OUT stands for the page number, and a range of more than one page needs it.
int run_render_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                       std::ostream& err);

}  // namespace weft
