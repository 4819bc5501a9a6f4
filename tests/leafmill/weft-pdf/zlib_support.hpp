#pragma once
// zlib-framed compression for tests that need FlateDecode data.
#include <zlib.h>

#include "cos/object.hpp"

namespace weft::test {

inline Bytes zlib_compress(const Bytes& data) {
    uLongf size = compressBound(data.size());
    Bytes out(size);
    compress(out.data(), &size, data.data(), data.size());
    out.resize(size);
    return out;
}

}  // namespace weft::test
