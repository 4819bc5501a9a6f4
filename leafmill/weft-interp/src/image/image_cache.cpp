#include "image/image_cache.hpp"

namespace weft {

std::shared_ptr<const RasterImage> ImageCache::find(const ImageKey& key) const {
    const auto found = images_.find(key);
    return found == images_.end() ? nullptr : found->second;
}

void ImageCache::add(const ImageKey& key, std::shared_ptr<const RasterImage> image) {
    if (!image || image->bytes() > budget_ || images_.contains(key)) return;
    while (used_ + image->bytes() > budget_ && !order_.empty()) {
        const auto oldest = images_.find(order_.front());
        used_ -= oldest->second->bytes();
        images_.erase(oldest);
        order_.pop_front();
    }
    used_ += image->bytes();
    order_.push_back(key);
    images_.emplace(key, std::move(image));
}

}  // namespace weft
