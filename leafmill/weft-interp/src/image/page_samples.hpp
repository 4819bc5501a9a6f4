#pragma once
// The samples of the images one page run decoded, so that an image drawn at many sizes is decoded
// once for the page (once for each power of two its own filter reduces by) and each size is made
// from them. Bounded in bytes for the page: samples too large for what the page has left are kept
// at every second, fourth, ... sample each way, for the sizes that need no more; past the bound, what
// a decode gives is drawn and left.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "image/image_samples.hpp"

namespace weft {

inline constexpr std::uint64_t kMaxPageSampleBytes = 64ull << 20;

// An image as decoded: an XObject by its object (number and generation), an inline image of a
// stream held for the run by where its data lies; and what it was decoded as.
struct PageSamplesKey {
    std::optional<std::uint64_t> object;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t reduction = 1;  // the power of two the filter decoded by
    int components = 1, bits = 8;
    bool keep_alpha = false, space_given = false, indexed = false;
    auto operator<=>(const PageSamplesKey&) const = default;
};

class PageSamples {
public:
    explicit PageSamples(std::uint64_t bound = kMaxPageSampleBytes) : bound_(bound) {}

    // What a decode under `key` gave, a failure (null) too, for an image drawn at one of every
    // `reduction` samples (no fewer than `key.reduction`); nothing when none kept serves it.
    std::optional<std::shared_ptr<const ImageSamples>> find(const PageSamplesKey& key, std::uint32_t reduction) const;
    // Keeps a decode's samples, whole while they fit the page's bound, else one of every 2, 4, ...
    // each way when those fit; a failure is kept at no cost, as it would fail again. Samples
    // decoded as rows are drawn, not kept: only that they were is.
    void keep(const PageSamplesKey& key, std::shared_ptr<const ImageSamples> samples);
    // The image was decoded as rows before in the page: decoded again, it is decoded whole.
    bool streamed(const PageSamplesKey& key) const { return streamed_.contains(key); }
    std::uint64_t bytes() const { return bytes_; }

    // Samples as kept.
    struct Stepped {
        std::shared_ptr<const ImageSamples> samples;
        std::uint32_t step = 1;  // one of every `step` decoded samples each way
    };

private:
    const std::uint64_t bound_;
    std::map<PageSamplesKey, Stepped> kept_;
    std::set<PageSamplesKey> streamed_;
    std::uint64_t bytes_ = 0;
};

}  // namespace weft
