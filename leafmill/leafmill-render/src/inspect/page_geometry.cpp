/*
 * Computes a page's visible box, its displayed size and its rotation from the raw boxes, and
 * formats the version name. The box is the overlap of media and crop box; the size also applies
 * the user unit and quarter turns, with a fallback for unusable results.
 */
#include "inspect/page_geometry.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace leafmill::inspect {
namespace {

constexpr float kMinimumExtent = 1.0f / 4096.0f;
constexpr PageSize kFallbackSize{612, 792};

}  // namespace

PageRecord make_page_record(const PageBoxes& boxes, std::string label) {
    const auto& m = boxes.media;
    const auto& c = boxes.crop;
    // fmax and fmin take the other operand when one is NaN.
    const double x0 = std::fmax(m[0], c[0]);
    // The lower bound x0 gives boxes that do not overlap a width of zero instead of a negative
    // one.
    const double x1 = std::fmax(std::fmin(m[2], c[2]), x0);
    const double y0 = std::fmax(m[1], c[1]);
    const double y1 = std::fmax(std::fmin(m[3], c[3]), y0);
    PageRecord record;
    record.label = std::move(label);
    record.box = PageBox{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)};

    const double w = x1 - x0;
    const double h = y1 - y0;
    const float u = boxes.user_unit;
    float width = kFallbackSize.width;
    float height = kFallbackSize.height;
    if (!(std::fabs(static_cast<float>(w)) <= kMinimumExtent) && !(std::fabs(static_cast<float>(h)) <= kMinimumExtent)) {
        float r = 1.0f / u;
        // The smallest extent that still scales to at least one point.
        if (u * r < 1.0f && std::isfinite(r)) r = std::nextafter(r, std::numeric_limits<float>::infinity());
        width = static_cast<float>(std::fmax(w, static_cast<double>(r)));
        height = static_cast<float>(std::fmax(h, static_cast<double>(r)));
    }
    width *= u;
    height *= u;
    const std::uint32_t q = boxes.quarter_turns % 4;
    if (q == 1 || q == 3) std::swap(width, height);
    // Catches what scaling can produce. A user unit of 0 makes r infinite and the width NaN, so
    // the fallback applies, without the swap for rotation.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1.0f || height < 1.0f) {
        width = kFallbackSize.width;
        height = kFallbackSize.height;
    }
    record.size = PageSize{width, height};
    record.rotation = static_cast<std::uint16_t>(q * 90);
    return record;
}

std::string version_text(std::string_view version_name) {
    std::string digits;
    for (const char ch : version_name)
        if (ch >= '0' && ch <= '9') digits.push_back(ch);
    // Exactly two digits are read as major and minor, so 1 and 7 give 1.7; any other name is
    // returned unchanged.
    if (digits.size() != 2) return std::string(version_name);
    return std::string{digits[0], '.', digits[1]};
}

}  // namespace leafmill::inspect
