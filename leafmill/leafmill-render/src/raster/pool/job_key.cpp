/*
 * Equality and hashing for jobs used as keys. Both read the scale by its bits, so they agree on
 * each value: 0.0 and -0.0 are different keys, and a NaN equals itself.
 */
#include <bit>

#include "leafmill/raster/page_job.hpp"

namespace leafmill {

bool same_but_quick(const PageJob& a, const PageJob& b) {
    return a.page == b.page && a.tag == b.tag && a.tile == b.tile && std::bit_cast<std::uint32_t>(a.scale) == std::bit_cast<std::uint32_t>(b.scale) &&
           a.kind == b.kind;
}

bool operator==(const PageJob& a, const PageJob& b) { return same_but_quick(a, b) && a.quick == b.quick; }

std::size_t JobKeyHash::operator()(const PageJob& job) const {
    std::uint64_t h = 1469598103934665603ULL;
    const auto mix = [&h](std::uint64_t value) {
        h ^= value;
        h *= 1099511628211ULL;
        h ^= h >> 29;
    };
    mix(job.page);
    mix(job.tag);
    // Sets a job without a tile apart from one whose tile fields are all zero.
    mix(job.tile ? 1 : 0);
    if (job.tile) {
        mix(job.tile->x);
        mix(job.tile->y);
        mix(job.tile->width);
        mix(job.tile->height);
    }
    mix(std::bit_cast<std::uint32_t>(job.scale));
    mix(job.kind);
    mix(job.quick);
    return static_cast<std::size_t>(h);
}

}  // namespace leafmill
