#include "fonts/face_identity.hpp"

#include <cstring>

#include "crypt/primitives.hpp"

namespace weft {
namespace {

template <class Value>
ConstBytes digest_part(const Value& value) {
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

}  // namespace

FaceIdentity face_identity(const FontBytes& bytes, int face_index) {
    // The first byte tells a file's stamp from bytes that happen to spell it; the index has a
    // fixed width, so what follows it cannot shift into it.
    const std::uint8_t kind = bytes.file ? 'F' : 'B';
    const std::int64_t index = face_index;
    SecureBytes digest;
    if (const FontFile* file = bytes.file.get()) {
        const FileStamp& stamp = file->stamp();
        const std::uint64_t words[] = {stamp.device, stamp.inode, stamp.size, static_cast<std::uint64_t>(stamp.changed_seconds),
                                       static_cast<std::uint64_t>(stamp.changed_nanoseconds)};
        digest = sha2(256, {digest_part(kind), digest_part(index), digest_part(words)});
    } else {
        digest = sha2(256, {digest_part(kind), digest_part(index), bytes.data});
    }
    FaceIdentity identity;
    std::memcpy(identity.words.data(), digest.data(), sizeof identity.words);
    return identity;
}

}  // namespace weft
