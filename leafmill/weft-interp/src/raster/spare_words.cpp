#include "raster/spare_words.hpp"

#include <algorithm>
#include <mutex>

#include <sys/mman.h>

namespace weft {
namespace {

// Enough for the surfaces and results of a few workers' pages in flight, little enough to hold idle.
constexpr std::size_t kMaxSpareBuffers = 12;
constexpr std::size_t kMaxSpareWords = std::size_t{16} << 20;  // 64 MiB

struct SpareWords {
    std::mutex lock;
    std::vector<std::vector<std::uint32_t>> buffers;
    std::size_t words = 0;  // capacity held
};

// Never destroyed: detached threads may still hand buffers in while the process exits.
SpareWords& spare_words() {
    static auto* spare = new SpareWords;
    return *spare;
}

// New memory of `count` zero words, mapped in one call rather than one fault per page.
std::vector<std::uint32_t> fresh_words(std::size_t count) {
    std::vector<std::uint32_t> words;
    words.reserve(count);
    const auto start = reinterpret_cast<std::uintptr_t>(words.data());
    const std::uintptr_t page = 4096, first = (start + page - 1) / page * page, end = (start + count * 4) / page * page;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);  // a hint: failure changes nothing
    words.resize(count);
    return words;
}

}  // namespace

std::vector<std::uint32_t> take_spare_words(std::size_t count, bool cleared) {
    std::vector<std::uint32_t> words;
    {
        auto& spare = spare_words();
        std::lock_guard guard(spare.lock);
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
    if (words.capacity() < count) return fresh_words(count);
    words.resize(count);
    if (cleared) std::fill(words.begin(), words.end(), 0);
    return words;
}

void keep_spare_words(std::vector<std::uint32_t> words) {
    if (words.capacity() == 0 || words.capacity() > kMaxSpareWords) return;
    auto& spare = spare_words();
    std::lock_guard guard(spare.lock);
    if (spare.buffers.size() >= kMaxSpareBuffers || spare.words + words.capacity() > kMaxSpareWords) return;
    spare.words += words.capacity();
    spare.buffers.push_back(std::move(words));
}

}  // namespace weft
