/*
 * Looks images up by a linear walk and evicts first in, first out, handing the pixels of whatever
 * leaves to the spare buffers.
 */
#include "raster/reduced_images.hpp"

#include <algorithm>

#include "paint/spare_words.hpp"

namespace weft {

ReducedImages::~ReducedImages() {
    for (auto& entry : kept_) keep_spare_words(std::move(entry.image.pixels));
}

const RasterImage* ReducedImages::find(const ReducedKey& key) const {
    const auto found = std::find_if(kept_.begin(), kept_.end(), [&key](const Entry& entry) { return entry.key == key; });
    return found == kept_.end() ? nullptr : &found->image;
}

const RasterImage* ReducedImages::keep(const ReducedKey& key, RasterImage&& image) {
    const std::uint64_t bytes = image.bytes();
    if (bytes > kMaxReducedImageBytes) return nullptr;
    // Ends before the deque runs empty: the check above means the image fits once the total is
    // down to zero.
    while (bytes_ + bytes > kMaxReducedImageBytes) {
        bytes_ -= kept_.front().image.bytes();
        keep_spare_words(std::move(kept_.front().image.pixels));
        kept_.pop_front();
    }
    bytes_ += bytes;
    kept_.push_back(Entry{key, std::move(image)});
    // Deque elements stay put while others join or leave at the ends, so this pointer holds until
    // its own entry is evicted.
    return &kept_.back().image;
}

}  // namespace weft
