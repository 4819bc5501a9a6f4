/*
 * Keeps decoded images within a byte budget shared between caches. Adding takes bytes from the
 * budget, dropping this cache's oldest entries until they fit; a change of page trims it further.
 * The map and the queue hold the same keys, and used_ is this cache's share of the budget.
 */
#include "image/image_cache.hpp"

namespace weft {

bool ImageBudget::take(std::uint64_t bytes) {
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
        // Subtracting from the limit avoids the overflow that used + bytes could have. A failed
        // exchange reloads used, so the check is made again on the new value.
        if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

ImageBudget& process_image_budget() {
    static ImageBudget budget(kMaxImageCacheBytes);
    return budget;
}

std::shared_ptr<const RasterImage> ImageCache::find(const ImageKey& key) const {
    const auto found = images_.find(key);
    return found == images_.end() ? nullptr : found->second;
}

void ImageCache::drop_oldest() {
    const auto oldest = images_.find(order_.front());
    const std::uint64_t bytes = oldest->second->bytes();
    used_ -= bytes;
    budget_.give_back(bytes);
    images_.erase(oldest);
    order_.pop_front();
}

void ImageCache::begin_page(const void* page) {
    if (page == page_) return;
    page_ = page;
    while (used_ > kMaxEarlierPagesImageBytes) drop_oldest();
}

void ImageCache::add(const ImageKey& key, std::shared_ptr<const RasterImage> image) {
    // A key queued twice would make drop_oldest look up an entry already erased.
    if (!image || image->bytes() > budget_.limit() || images_.contains(key)) return;
    while (!budget_.take(image->bytes())) {
        if (order_.empty()) return;
        drop_oldest();
    }
    used_ += image->bytes();
    order_.push_back(key);
    images_.emplace(key, std::move(image));
}

}  // namespace weft
