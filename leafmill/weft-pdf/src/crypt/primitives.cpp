/*
 * Wraps OpenSSL's AES-CBC and digests and adds a hand-written RC4, all handing results back in
 * SecureBytes so key material is wiped on release. The two AES entry points share one routine that
 * differs only by direction, and the MD5 and SHA-2 calls share one digest routine. No state
 * survives between calls.
 */
#include "crypt/primitives.hpp"

#include <array>
#include <memory>

#include <openssl/evp.h>

namespace weft {
namespace {

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The key length picks the cipher: 32 bytes or more means AES-256, anything shorter AES-128, so
// the key must hold at least 16 bytes and the IV 16. A trailing partial block is dropped, so 37
// bytes of data are handled as 32. An OpenSSL failure gives an empty result.
SecureBytes aes_cbc(bool encrypt, ConstBytes key, ConstBytes iv, ConstBytes data) {
    const EVP_CIPHER* cipher = key.size() >= 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    const std::size_t whole = data.size() / 16 * 16;
    SecureBytes out(whole + 16);
    CipherContext c;
    int written = 0;
    int final_written = 0;
    if (!c.ctx || EVP_CipherInit_ex(c.ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(c.ctx, 0) != 1 ||
        EVP_CipherUpdate(c.ctx, out.data(), &written, data.data(), static_cast<int>(whole)) != 1 ||
        EVP_CipherFinal_ex(c.ctx, out.data() + written, &final_written) != 1)
        return {};
    out.resize(static_cast<std::size_t>(written + final_written));
    return out;
}

// Feeding the parts in order gives the digest of their concatenation without building a joined
// copy.
SecureBytes digest(const EVP_MD* md, std::initializer_list<ConstBytes> parts) {
    SecureBytes out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    for (const auto part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    EVP_DigestFinal_ex(ctx.get(), out.data(), &length);
    out.resize(length);
    return out;
}

}  // namespace

SecureBytes rc4(ConstBytes key, ConstBytes data) {
    SecureBytes out(data.begin(), data.end());
    // Returning here also keeps the key schedule below from taking a remainder by zero.
    if (key.empty()) return out;
    std::array<std::uint8_t, 256> s{};
    for (unsigned i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    unsigned i = 0;
    j = 0;
    for (auto& byte : out) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        byte ^= s[(s[i] + s[j]) & 0xFF];
    }
    // The permutation is derived from the key and lives in a plain array, so it is wiped by hand.
    OPENSSL_cleanse(s.data(), s.size());
    return out;
}

SecureBytes md5(std::initializer_list<ConstBytes> parts) { return digest(EVP_md5(), parts); }

SecureBytes sha2(int bits, std::initializer_list<ConstBytes> parts) {
    return digest(bits == 512 ? EVP_sha512() : bits == 384 ? EVP_sha384() : EVP_sha256(), parts);
}

SecureBytes aes_cbc_decrypt(ConstBytes key, ConstBytes iv, ConstBytes data) { return aes_cbc(false, key, iv, data); }
SecureBytes aes128_cbc_encrypt(ConstBytes key, ConstBytes iv, ConstBytes data) { return aes_cbc(true, key, iv, data); }

}  // namespace weft
