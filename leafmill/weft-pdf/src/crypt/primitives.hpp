#pragma once
// The ciphers and digests of the standard security handler.
#include <cstdint>
#include <span>

#include "crypt/secure_bytes.hpp"

namespace weft {

using ConstBytes = std::span<const std::uint8_t>;

// RC4 over `data`; an empty key gives a copy of the data.
SecureBytes rc4(ConstBytes key, ConstBytes data);
SecureBytes md5(std::initializer_list<ConstBytes> parts);
SecureBytes sha2(int bits, std::initializer_list<ConstBytes> parts);  // 256, 384 or 512
// AES-CBC without padding over whole blocks; the key is 16 or 32 bytes.
SecureBytes aes_cbc_decrypt(ConstBytes key, ConstBytes iv, ConstBytes data);
SecureBytes aes128_cbc_encrypt(ConstBytes key, ConstBytes iv, ConstBytes data);

}  // namespace weft
