#pragma once
// Word buffers that outlive the page they served. A drawing surface, which becomes the page's
// pixels, is drawn into again by later pages of any document on any thread once its owner hands it
// back: new memory costs a page fault per 4 KiB, which under virtualisation costs more than drawing a page.
#include <cstddef>

#include "paint/words.hpp"

namespace weft {

// A buffer of `count` words: a kept one that holds them and is not far larger (one of the same
// size first), else new memory, which is clear. With `cleared` every word is zero; without, a kept
// buffer's words are left as they were.
Words take_spare_words(std::size_t count, bool cleared);
// As take_spare_words(count, true), for the surface of the page the calling thread draws next:
// the size its SpareWordsUser now draws at. When no kept buffer serves it, the page buffers that
// serve only the last pages of idle threads are freed first.
Words take_page_words(std::size_t count);
// The calling thread's page is drawn: its SpareWordsUser is idle until its next page, and its
// last size keeps buffers only until some page needs new memory.
void page_words_drawn();
// Keeps a scratch buffer (an image's samples, a layer) for a later take while the kept scratch
// buffers stay within their bound; frees the rest.
void keep_spare_words(Words words);
// Keeps a page's buffer, handed back by its owner, while it can serve a page some drawing thread
// now draws (within two such pages a thread); frees it otherwise. With no drawing thread alive it
// is kept as a scratch buffer.
void keep_page_words(Words words);
// The words the kept buffers hold now.
std::size_t kept_spare_words();

// A thread that draws pages, for as long as it lives (made and ended on that thread). Its pages'
// size is what decides which page buffers are worth keeping: one too small for every page now
// drawn, or far larger, will not be drawn into again soon, so it goes back to the system. It also
// widens the scratch bound by 32 MiB. With none alive, a few buffers and 64 MiB are kept.
class SpareWordsUser {
public:
    SpareWordsUser();
    ~SpareWordsUser();
    SpareWordsUser(const SpareWordsUser&) = delete;
    SpareWordsUser& operator=(const SpareWordsUser&) = delete;

private:
    friend struct SpareWords;
    friend Words take_page_words(std::size_t count);
    friend void page_words_drawn();
    std::size_t page_words_ = 0;  // the surface of its current or last page; under the store's lock
    bool drawing_ = false;        // between take_page_words and page_words_drawn; likewise
    SpareWordsUser* outer_;       // the thread's user before this one
};

}  // namespace weft
