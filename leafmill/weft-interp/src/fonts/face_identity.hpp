#pragma once
// What names a face's glyphs across the faces of the process: the same for faces opened from the
// same program at the same index (the same bytes, or the same font file unchanged), so that the
// workers of a pool, each with faces of its own, can share the glyphs they fill. A document may
// bring programs made to look alike to a weaker hash, so it is a SHA-256 digest: two programs that
// differ come out alike only by a collision no one can make.
#include <array>
#include <cstdint>

#include "fonts/font_bytes.hpp"

namespace weft {

struct FaceIdentity {
    std::array<std::uint64_t, 4> words{};
    bool operator==(const FaceIdentity&) const = default;
};

// Reads every byte of a program in memory once; a file only by its stamp.
FaceIdentity face_identity(const FontBytes& bytes, int face_index);

}  // namespace weft
