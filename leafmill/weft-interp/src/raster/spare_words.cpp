#include "raster/spare_words.hpp"

#include <algorithm>
#include <mutex>

namespace weft {
namespace {

// Without drawing threads: a few buffers and 64 MiB, little enough to hold idle.
constexpr std::size_t kIdleBuffers = 4;
constexpr std::size_t kIdleWords = std::size_t{16} << 20;
// Per drawing thread: the surface it draws on, and results waiting for their owner.
constexpr std::size_t kBuffersPerUser = 4;

struct SpareWords {
    std::mutex lock;
    std::vector<Words> buffers;
    std::size_t words = 0;           // capacity held
    std::size_t users = 0;           // live SpareWordsUser objects
    std::size_t largest_taken = 0;   // words of the largest take since users became nonzero

    std::size_t max_buffers() const { return kIdleBuffers + kBuffersPerUser * users; }
    std::size_t max_words() const { return std::max(kIdleWords, max_buffers() * largest_taken); }

    // Frees kept buffers, largest first, until the bound holds; with the lock held.
    void trim() {
        std::sort(buffers.begin(), buffers.end(), [](const Words& a, const Words& b) { return a.capacity() < b.capacity(); });
        while (!buffers.empty() && (buffers.size() > max_buffers() || words > max_words())) {
            words -= buffers.back().capacity();
            buffers.pop_back();
        }
    }
};

// Never destroyed: detached threads may still hand buffers in while the process exits.
SpareWords& spare_words() {
    static auto* spare = new SpareWords;
    return *spare;
}

}  // namespace

Words take_spare_words(std::size_t count, bool cleared) {
    Words words;
    {
        auto& spare = spare_words();
        std::lock_guard guard(spare.lock);
        if (spare.users > 0) spare.largest_taken = std::max(spare.largest_taken, count);
        auto best = std::find_if(spare.buffers.begin(), spare.buffers.end(), [count](const auto& buffer) { return buffer.size() == count; });
        if (best == spare.buffers.end())
            for (auto it = spare.buffers.begin(); it != spare.buffers.end(); ++it)
                if (it->capacity() >= count && (best == spare.buffers.end() || it->capacity() < best->capacity())) best = it;
        if (best != spare.buffers.end()) {
            words = std::move(*best);
            spare.buffers.erase(best);
            spare.words -= words.capacity();
        }
    }
    if (words.capacity() < count) {
        words.resize(count);  // new memory: clear already
        return words;
    }
    words.resize(count);
    if (cleared) std::fill(words.begin(), words.end(), 0);
    return words;
}

void keep_spare_words(Words words) {
    if (words.capacity() == 0) return;
    auto& spare = spare_words();
    std::lock_guard guard(spare.lock);
    if (spare.buffers.size() >= spare.max_buffers() || spare.words + words.capacity() > spare.max_words()) return;
    spare.words += words.capacity();
    spare.buffers.push_back(std::move(words));
}

SpareWordsUser::SpareWordsUser() {
    auto& spare = spare_words();
    std::lock_guard guard(spare.lock);
    ++spare.users;
}

SpareWordsUser::~SpareWordsUser() {
    auto& spare = spare_words();
    std::lock_guard guard(spare.lock);
    if (--spare.users == 0) spare.largest_taken = 0;
    spare.trim();
}

}  // namespace weft
