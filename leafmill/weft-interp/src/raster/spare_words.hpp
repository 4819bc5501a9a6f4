#pragma once
// Word buffers that outlive the page they served. Drawing surfaces, and page results their owner
// hands back, are drawn into again by later pages of any document on any thread: new memory
// costs a page fault per 4 KiB, which under virtualisation costs more than drawing a page.
#include <cstdint>
#include <vector>

namespace weft {

// A buffer of `count` words: a kept one when one is large enough (one of the same size first),
// else new memory. With `cleared` every word is zero; without, a kept buffer's words are left as
// they were.
std::vector<std::uint32_t> take_spare_words(std::size_t count, bool cleared);
// Keeps `words` for a later take, up to a few buffers and 64 MiB; frees the rest.
void keep_spare_words(std::vector<std::uint32_t> words);

}  // namespace weft
