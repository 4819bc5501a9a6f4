#include "paint/spare_words.hpp"

#include <algorithm>
#include <mutex>

namespace weft {

namespace {

// Scratch buffers without drawing threads: a few buffers and 64 MiB, little enough to hold idle;
// each drawing thread adds room for its images.
constexpr std::size_t kIdleBuffers = 4;
constexpr std::size_t kIdleWords = std::size_t{16} << 20;
constexpr std::size_t kBuffersPerUser = 4;
constexpr std::size_t kScratchWordsPerUser = std::size_t{8} << 20;
// Page buffers a drawing thread can reuse: the one it draws its next page on and one spare while
// its earlier pages reach their owners.
constexpr std::size_t kPagesPerUser = 2;
// A take from this size on that needs new memory first frees the kept scratch buffers too small
// for it: images of a document's pages come at ever other sizes, and those kept for the last
// ones would otherwise add up with each new one (40 MB more at 300 dpi on scans of many sizes).
constexpr std::size_t kLargeTakeWords = std::size_t{1} << 20;
// A buffer may exceed what it serves by its own size, or by 1 MiB for small takes.
constexpr std::size_t kSmallSlackWords = std::size_t{1} << 18;

bool serves(std::size_t capacity, std::size_t count) { return capacity >= count && capacity - count <= std::max(count, kSmallSlackWords); }

thread_local SpareWordsUser* current_user = nullptr;

}  // namespace

struct SpareWords {
    struct Kept {
        Words words;
        bool page;  // a page's buffer, back from its owner
    };

    std::mutex lock;
    std::vector<Kept> buffers;
    std::size_t words = 0;               // capacity held
    std::vector<SpareWordsUser*> users;  // live ones

    // With `drawing_only`, only the pages drawn now count, not the last ones of idle threads.
    bool serves_a_page(std::size_t capacity, bool drawing_only) const {
        return std::any_of(users.begin(), users.end(), [capacity, drawing_only](const SpareWordsUser* user) {
            return user->page_words_ > 0 && (user->drawing_ || !drawing_only) && serves(capacity, user->page_words_);
        });
    }

    // Moves the buffers beyond the bounds into `freed`, largest first; with the lock held. The
    // caller frees them after releasing it: unmapping a page's buffer takes a while. With
    // `drawing_only`, page buffers that serve only the last pages of idle threads go too.
    void trim(std::vector<Words>& freed, bool drawing_only = false) {
        std::size_t page_budget = 0;
        for (const SpareWordsUser* user : users) page_budget += kPagesPerUser * user->page_words_;
        const std::size_t scratch_budget = kIdleWords + kScratchWordsPerUser * users.size();
        const std::size_t max_buffers = kIdleBuffers + kBuffersPerUser * users.size();
        std::sort(buffers.begin(), buffers.end(), [](const Kept& a, const Kept& b) { return a.words.capacity() > b.words.capacity(); });
        std::size_t count = 0, page_words = 0, scratch_words = 0;
        std::erase_if(buffers, [&](Kept& kept) {
            const std::size_t capacity = kept.words.capacity();
            const bool as_page = kept.page && !users.empty();
            std::size_t& held = as_page ? page_words : scratch_words;
            const bool fits = as_page ? serves_a_page(capacity, drawing_only) && held + capacity <= page_budget : held + capacity <= scratch_budget;
            if (fits && count < max_buffers) {
                held += capacity;
                ++count;
                return false;
            }
            freed.push_back(std::move(kept.words));
            return true;
        });
        words = page_words + scratch_words;
    }

    void keep(Words kept, bool page) {
        if (kept.capacity() == 0) return;
        std::vector<Words> freed;
        std::lock_guard guard(lock);
        words += kept.capacity();
        buffers.push_back({std::move(kept), page});
        trim(freed);
    }  // `freed` goes after the lock

    // Moves the kept scratch buffers of fewer than `count` words into `freed`; with the lock held.
    void drop_smaller_scratch(std::size_t count, std::vector<Words>& freed) {
        std::erase_if(buffers, [&](Kept& kept) {
            if (kept.page || kept.words.capacity() >= count) return false;
            words -= kept.words.capacity();
            freed.push_back(std::move(kept.words));
            return true;
        });
    }

    // The kept buffer that serves `count` best, taken out, or an empty one; with the lock held.
    Words take(std::size_t count) {
        auto best = std::find_if(buffers.begin(), buffers.end(), [count](const Kept& kept) { return kept.words.size() == count; });
        if (best == buffers.end())
            for (auto it = buffers.begin(); it != buffers.end(); ++it)
                if (serves(it->words.capacity(), count) && (best == buffers.end() || it->words.capacity() < best->words.capacity())) best = it;
        if (best == buffers.end()) return {};
        Words taken = std::move(best->words);
        buffers.erase(best);
        words -= taken.capacity();
        return taken;
    }
};

namespace {

// Never destroyed: detached threads may still hand buffers in while the process exits.
SpareWords& spare_words() {
    static auto* spare = new SpareWords;
    return *spare;
}

// `count` words in `words` (kept memory, or none); cleared on request when the memory is kept.
Words sized(Words words, std::size_t count, bool cleared) {
    if (words.capacity() < count) {
        words.resize(count);  // new memory: clear already
        return words;
    }
    words.resize(count);
    if (cleared) std::fill(words.begin(), words.end(), 0);
    return words;
}

}  // namespace

Words take_spare_words(std::size_t count, bool cleared) {
    Words words;
    std::vector<Words> freed;
    {
        auto& spare = spare_words();
        std::lock_guard guard(spare.lock);
        words = spare.take(count);
        if (words.capacity() < count && count >= kLargeTakeWords) spare.drop_smaller_scratch(count, freed);
    }
    freed.clear();  // before new memory is taken, so that the old and the new do not add up
    return sized(std::move(words), count, cleared);
}

Words take_page_words(std::size_t count) {
    Words words;
    std::vector<Words> freed;
    {
        auto& spare = spare_words();
        std::lock_guard guard(spare.lock);
        words = spare.take(count);
        // The thread's pages are now of this size: buffers that served only its earlier ones go.
        const bool resized = current_user && current_user->page_words_ != count;
        if (current_user) {
            current_user->page_words_ = count;
            current_user->drawing_ = true;
        }
        // A page that needs new memory shows that pages changed size: buffers kept for the last
        // pages of idle threads, which may never come again, go before it is taken, so that pages
        // growing one at a time hold no more than pages all of the largest size.
        const bool new_memory = words.capacity() < count;
        if (resized || new_memory) spare.trim(freed, new_memory);
    }
    freed.clear();  // before new memory is taken, so that the old and the new do not add up
    if (words.capacity() >= count) return sized(std::move(words), count, true);
    words.resize(count);
    // New memory, written first: drawing reads a page's pixels before it writes them, and a first
    // read maps the shared zero page, whose replacement on the first write then stops every other
    // thread of the process to flush its stale mapping. One word a 4 KiB page makes each page the
    // page's own at once; they are all clear.
    constexpr std::size_t kWordsPerSystemPage = 1024;
    for (std::size_t at = 0; at < count; at += kWordsPerSystemPage) words[at] = 0;
    return words;
}

void page_words_drawn() {
    if (!current_user) return;
    auto& spare = spare_words();
    std::lock_guard guard(spare.lock);
    current_user->drawing_ = false;
}

void keep_spare_words(Words words) { spare_words().keep(std::move(words), false); }

void keep_page_words(Words words) { spare_words().keep(std::move(words), true); }

std::size_t kept_spare_words() {
    auto& spare = spare_words();
    std::lock_guard guard(spare.lock);
    return spare.words;
}

SpareWordsUser::SpareWordsUser() : outer_(current_user) {
    auto& spare = spare_words();
    std::lock_guard guard(spare.lock);
    spare.users.push_back(this);
    current_user = this;
}

SpareWordsUser::~SpareWordsUser() {
    std::vector<Words> freed;
    auto& spare = spare_words();
    std::lock_guard guard(spare.lock);
    std::erase(spare.users, this);
    if (current_user == this) current_user = outer_;
    spare.trim(freed);
}

}  // namespace weft
