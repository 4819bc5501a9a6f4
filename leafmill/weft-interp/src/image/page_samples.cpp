#include "image/page_samples.hpp"

namespace weft {
namespace {

std::uint64_t bytes_of(const ImageSamples& samples) { return samples.data.size() + samples.alpha.size() + samples.icc_profile.size(); }

}  // namespace

std::optional<std::shared_ptr<const ImageSamples>> PageSamples::find(const PageSamplesKey& key) const {
    const auto found = kept_.find(key);
    if (found == kept_.end()) return std::nullopt;
    return found->second;
}

void PageSamples::keep(const PageSamplesKey& key, std::shared_ptr<const ImageSamples> samples) {
    if (samples && samples->rows) {
        streamed_.insert(key);
        return;
    }
    const std::uint64_t bytes = samples ? bytes_of(*samples) : 0;
    if (bytes > kPageSampleBytes - bytes_ || kept_.contains(key)) return;
    bytes_ += bytes;
    kept_.emplace(key, std::move(samples));
}

}  // namespace weft
