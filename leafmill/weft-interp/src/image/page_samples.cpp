#include "image/page_samples.hpp"

#include <algorithm>

namespace weft {
namespace {

std::uint64_t bytes_of(const ImageSamples& samples) { return samples.data.size() + samples.alpha.size() + samples.icc_profile.size(); }

// Most steps between the samples kept: past them, an image is not worth keeping.
constexpr std::uint32_t kMaxSampleStep = 1u << 12;

// One of every `step` samples each way, the middle one of each block (the last one of a block cut
// short by the edge): the sample a grid of at most as many reads nearest there. `per_sample`
// bytes a sample, whole bytes only.
Bytes every_step(const Bytes& data, std::uint32_t width, std::uint32_t height, std::size_t per_sample, std::uint32_t step) {
    const std::uint32_t kept_width = (width + step - 1) / step, kept_height = (height + step - 1) / step;
    Bytes out(std::size_t{kept_width} * kept_height * per_sample);
    std::uint8_t* to = out.data();
    for (std::uint32_t y = 0; y < kept_height; ++y) {
        const std::uint8_t* row = data.data() + std::size_t{std::min(y * step + step / 2, height - 1)} * width * per_sample;
        for (std::uint32_t x = 0; x < kept_width; ++x, to += per_sample)
            std::copy_n(row + std::size_t{std::min(x * step + step / 2, width - 1)} * per_sample, per_sample, to);
    }
    return out;
}

std::uint64_t bytes_at_step(const ImageSamples& samples, std::uint32_t step) {
    const std::uint64_t pixels = std::uint64_t{(samples.width + step - 1) / step} * ((samples.height + step - 1) / step);
    return pixels * (samples.row_bytes() / samples.width + (samples.alpha.empty() ? 0 : 1)) + samples.icc_profile.size();
}

// The samples at the smallest step that fits in `room` bytes; none for samples of fewer than 8
// bits, or when no step does.
std::optional<PageSamples::Stepped> stepped_to_fit(const ImageSamples& samples, std::uint64_t room) {
    if (samples.bits % 8 != 0 || samples.width == 0 || samples.height == 0) return std::nullopt;
    std::uint32_t step = 2;
    while (step <= kMaxSampleStep && bytes_at_step(samples, step) > room) step *= 2;
    if (step > kMaxSampleStep) return std::nullopt;
    auto kept = std::make_shared<ImageSamples>();
    kept->width = (samples.width + step - 1) / step;
    kept->height = (samples.height + step - 1) / step;
    kept->components = samples.components;
    kept->bits = samples.bits;
    kept->data = every_step(samples.data, samples.width, samples.height, samples.row_bytes() / samples.width, step);
    if (!samples.alpha.empty()) kept->alpha = every_step(samples.alpha, samples.width, samples.height, 1, step);
    kept->icc_profile = samples.icc_profile;
    kept->damaged = samples.damaged;
    return PageSamples::Stepped{std::move(kept), step};
}

}  // namespace

std::optional<std::shared_ptr<const ImageSamples>> PageSamples::find(const PageSamplesKey& key, std::uint32_t reduction) const {
    const auto found = kept_.find(key);
    if (found == kept_.end() || reduction < std::uint64_t{key.reduction} * found->second.step) return std::nullopt;
    return found->second.samples;
}

void PageSamples::keep(const PageSamplesKey& key, std::shared_ptr<const ImageSamples> samples) {
    if (samples && samples->rows) {
        streamed_.insert(key);
        return;
    }
    if (kept_.contains(key)) return;
    const std::uint64_t room = bound_ - bytes_;
    Stepped kept{std::move(samples), 1};
    if (kept.samples && bytes_of(*kept.samples) > room) {
        auto stepped = stepped_to_fit(*kept.samples, room);
        if (!stepped) return;
        kept = std::move(*stepped);
    }
    bytes_ += kept.samples ? bytes_of(*kept.samples) : 0;
    kept_.emplace(key, std::move(kept));
}

}  // namespace weft
