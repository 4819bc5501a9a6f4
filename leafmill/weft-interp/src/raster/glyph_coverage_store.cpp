/*
 * Serves one coverage to several workers under one lock, handing each a copy of the mask together
 * with a share in the coverage that owns its bytes.
 */
#include "raster/glyph_coverage_store.hpp"

namespace weft {

std::optional<SharedGlyphMask> GlyphCoverageStore::find(const GlyphMaskKey& key) {
    std::lock_guard guard(lock_);
    // Copied while the lock is held: another worker's add may move the kept masks, though not the
    // pixel bytes they point to.
    if (const GlyphMask* mask = coverage_->find(key)) return SharedGlyphMask{*mask, coverage_};
    return std::nullopt;
}

SharedGlyphMask GlyphCoverageStore::keep(const GlyphMaskKey& key, cairo_surface_t* coverage, int left, int top, int width, int height) {
    std::lock_guard guard(lock_);
    ++filled_;
    if (const GlyphMask* mask = coverage_->find(key)) return {*mask, coverage_};
    // The coverage dropped stays with the workers that point into it until their next page.
    if (coverage_->bytes() + GlyphCoverage::bytes_to_add(width, height) > budget_) coverage_ = std::make_shared<GlyphCoverage>();
    return {coverage_->add(key, coverage, left, top, width, height), coverage_};
}

std::shared_ptr<const GlyphCoverage> GlyphCoverageStore::current() {
    std::lock_guard guard(lock_);
    return coverage_;
}

std::size_t GlyphCoverageStore::filled() {
    std::lock_guard guard(lock_);
    return filled_;
}

}  // namespace weft
