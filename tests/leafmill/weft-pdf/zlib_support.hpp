/*
 * Deflates test bytes or text into zlib streams in memory.
 */
#pragma once
// zlib-framed compression for tests that need FlateDecode data.
#include <zlib.h>

#include <string>

#include "cos/object.hpp"

namespace weft::test {

inline Bytes zlib_compress(const Bytes& data) {
    // The buffer starts at zlib's worst-case size; compress overwrites size with the length
    // written, and out is cut to it.
    uLongf size = compressBound(data.size());
    Bytes out(size);
    compress(out.data(), &size, data.data(), data.size());
    out.resize(size);
    return out;
}

inline std::string zlib_compress(const std::string& text) {
    const Bytes packed = zlib_compress(Bytes(text.begin(), text.end()));
    return std::string(packed.begin(), packed.end());
}

}  // namespace weft::test
