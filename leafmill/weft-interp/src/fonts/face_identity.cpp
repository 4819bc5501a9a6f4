#include "fonts/face_identity.hpp"

// The one-step digest: OpenSSL's EVP interface reads its configuration and sets up its providers
// on first use, a tenth of a one-page `weft pool` run.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

namespace weft {
namespace {

template <class Value>
void add_value(SHA256_CTX& context, const Value& value) {
    SHA256_Update(&context, &value, sizeof value);
}

}  // namespace

FaceIdentity face_identity(const FontBytes& bytes, int face_index) {
    SHA256_CTX context;
    SHA256_Init(&context);
    // The first byte tells a file's stamp from bytes that happen to spell it; the index has a
    // fixed width, so what follows it cannot shift into it.
    const std::uint8_t kind = bytes.file ? 'F' : 'B';
    add_value(context, kind);
    add_value(context, std::int64_t{face_index});
    if (const FontFile* file = bytes.file.get()) {
        const FileStamp& stamp = file->stamp();
        const std::uint64_t words[] = {stamp.device, stamp.inode, stamp.size, static_cast<std::uint64_t>(stamp.changed_seconds),
                                       static_cast<std::uint64_t>(stamp.changed_nanoseconds)};
        add_value(context, words);
    } else {
        SHA256_Update(&context, bytes.data.data(), bytes.data.size());
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &context);
    FaceIdentity identity;
    static_assert(sizeof identity.words == SHA256_DIGEST_LENGTH);
    std::memcpy(identity.words.data(), digest, sizeof identity.words);
    return identity;
}

}  // namespace weft
