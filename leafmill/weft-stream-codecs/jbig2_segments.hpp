#pragma once
// Splitting an embedded JBIG2 stream (or a stand-alone file) into its segments.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace weft::jbig2 {

enum SegmentType : std::uint8_t {
    kSymbolDictionary = 0,
    kIntermediateText = 4,
    kImmediateText = 6,
    kImmediateLosslessText = 7,
    kPatternDictionary = 16,
    kIntermediateHalftone = 20,
    kImmediateHalftone = 22,
    kImmediateLosslessHalftone = 23,
    kIntermediateGeneric = 36,
    kImmediateGeneric = 38,
    kImmediateLosslessGeneric = 39,
    kIntermediateRefinement = 40,
    kImmediateRefinement = 42,
    kImmediateLosslessRefinement = 43,
    kPageInformation = 48,
    kEndOfPage = 49,
    kEndOfStripe = 50,
    kEndOfFile = 51,
    kProfiles = 52,
    kTables = 53,
    kExtension = 62,
};

struct Segment {
    std::uint32_t number = 0;
    std::uint8_t type = 0;
    std::vector<std::uint32_t> referred;
    std::uint32_t page = 0;
    std::span<const std::uint8_t> data;
};

struct SegmentList {
    std::vector<Segment> segments;
    std::string damage;  // why splitting stopped early; the segments before it are complete
};

// Segments of the embedded form (no file header); a leading file header is accepted too.
SegmentList split_segments(std::span<const std::uint8_t> stream);

}  // namespace weft::jbig2
