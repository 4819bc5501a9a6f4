#pragma once

#include <vector>

#include "leafmill/text/layout.h"
#include "text_line.h"

namespace leafmill::text::detail {

// Grows `target` by `source` and takes over the source's item ranges.
void merge_line(TextLine& target, const TextLine& source);

// Whether line `source` is a fragment of the same visual line as `target`, to be merged into it.
bool side_by_side_mergeable(const TextLine& target, const TextLine& source);

// Whether `target` can take the small line `source` as its superscript or subscript.
bool script_merge_fits(const TextLine& source, const TextLine& target);

// Merges side-by-side fragments and script lines until nothing changes. The result is the one
// that restarting the all-pairs scan after every merge gives, found without the restarts.
void merge_line_fragments(std::vector<TextLine>& lines, LayoutWork& work);

}  // namespace leafmill::text::detail
