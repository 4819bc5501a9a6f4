#pragma once
// Decoded images of one worker, so that the tiles of a page decode an image once. Bounded in
// bytes by a budget every cache of the process shares, so that the caches of N render workers
// together hold no more than one would: the oldest entries of the cache that adds leave first.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <tuple>

#include "paint/raster_image.hpp"

namespace weft {

inline constexpr std::uint64_t kMaxImageCacheBytes = 256ull << 20;
// Bytes of a cache's grids that outlast the page that made them: images drawn again on later
// pages (a logo, a letterhead) are few and small, and the grids of a page's large pictures would
// otherwise stay until the budget is spent.
inline constexpr std::uint64_t kMaxEarlierPagesImageBytes = 32ull << 20;

// Bytes held by the caches drawing on it; thread-safe.
class ImageBudget {
public:
    explicit ImageBudget(std::uint64_t limit) : limit_(limit) {}
    // Takes `bytes` when they fit under the limit.
    bool take(std::uint64_t bytes);
    void give_back(std::uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }
    std::uint64_t limit() const { return limit_; }

private:
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> used_{0};
};

// The budget of kMaxImageCacheBytes the caches of this process share.
ImageBudget& process_image_budget();

struct ImageKey {
    std::uint64_t object = 0;  // number and generation of the image XObject
    std::uint32_t width = 0, height = 0;  // the grid it was decoded to
    std::shared_ptr<const void> space;  // as ImageOrigin's
    auto operator<=>(const ImageKey&) const = default;
};

// Used by one thread at a time; only the budget is shared.
class ImageCache {
public:
    explicit ImageCache(ImageBudget& budget = process_image_budget()) : budget_(budget) {}
    ~ImageCache() { budget_.give_back(used_); }
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    std::shared_ptr<const RasterImage> find(const ImageKey& key) const;
    // An image larger than the whole budget, or that does not fit once this cache's own entries
    // are gone, is not kept.
    void add(const ImageKey& key, std::shared_ptr<const RasterImage> image);
    // `page` (its dictionary) is drawn next; its tiles are one page. A page other than the last
    // keeps no more than kMaxEarlierPagesImageBytes of the grids before it, the newest.
    void begin_page(const void* page);

private:
    void drop_oldest();

    ImageBudget& budget_;
    std::uint64_t used_ = 0;
    std::map<ImageKey, std::shared_ptr<const RasterImage>> images_;
    std::deque<ImageKey> order_;  // oldest first
    const void* page_ = nullptr;
};

}  // namespace weft
