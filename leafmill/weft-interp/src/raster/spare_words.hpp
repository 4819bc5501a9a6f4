#pragma once
// Word buffers that outlive the page they served. A drawing surface, which becomes the page's
// pixels, is drawn into again by later pages of any document on any thread once its owner hands it
// back: new memory costs a page fault per 4 KiB, which under virtualisation costs more than drawing a page.
#include <cstddef>

#include "paint/words.hpp"

namespace weft {

// A buffer of `count` words: a kept one when one is large enough (one of the same size first),
// else new memory, which is clear. With `cleared` every word is zero; without, a kept buffer's
// words are left as they were.
Words take_spare_words(std::size_t count, bool cleared);
// Keeps `words` for a later take while the kept buffers stay within the bound below; frees the rest.
void keep_spare_words(Words words);

// While one of these lives, the bound on kept buffers makes room for one more thread that draws
// pages: for the surface it draws on and the results waiting for their owner, at the size of the
// largest buffer taken since drawing began. Render workers hold one each, so a pool of N workers
// draws into new memory only when its pages grow. With none alive, a few buffers and 64 MiB are kept.
class SpareWordsUser {
public:
    SpareWordsUser();
    ~SpareWordsUser();
    SpareWordsUser(const SpareWordsUser&) = delete;
    SpareWordsUser& operator=(const SpareWordsUser&) = delete;
};

}  // namespace weft
