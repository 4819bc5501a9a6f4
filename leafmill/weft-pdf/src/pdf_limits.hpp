#pragma once
// The reader's limits that more than one layer needs: one definition each, so the layers above
// (the interpreter, the inspection, the tool) take the same value.
#include <cstddef>
#include <cstdint>

namespace weft {

// The most decoded bytes one stream may produce, whatever limit a caller asks for.
inline constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{1} << 30;
// The decoded bytes one stream of a document may produce unless the document is given its own limit.
inline constexpr std::uint64_t kMaxDocumentDecodeBytes = std::uint64_t{256} << 20;
// Levels of /Kids below the page tree's root that are followed: the pages the renderer draws and the
// pages the inspection lists are the same.
inline constexpr std::size_t kMaxPageTreeDepth = 64;

}  // namespace weft
