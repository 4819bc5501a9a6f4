#pragma once
// The standard security handler: installed by document open, used to decrypt loaded objects.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cos/object.hpp"
#include "crypt/secure_bytes.hpp"

namespace weft {

struct PdfDocument;

enum class CryptMethod : std::uint8_t { None = 0, V2 = 1, AESV2 = 2, AESV3 = 3 };

struct CryptFilter {
    Bytes name;
    CryptMethod method = CryptMethod::None;
};

struct EncryptDict {
    Bytes filter;
    Bytes o, u, oe, ue, perms;
    std::vector<CryptFilter> crypt_filters;
    Bytes stm_f = to_bytes("Identity");
    Bytes str_f = to_bytes("Identity");
    Bytes eff;
    std::int64_t v = 0;
    std::int64_t r = 0;
    std::int64_t key_length = 40;
    std::uint32_t p = 0xFFFFFFFFU;
    bool encrypt_metadata = true;
};

using CryptFilterMap = std::unordered_map<Bytes, CryptMethod, BytesHash>;

struct SecurityHandler {
    EncryptDict dict;
    SecureBytes file_key;  // empty for the keyless handler
    CryptFilterMap filter_map;
    CryptMethod string_method = CryptMethod::None;
    CryptMethod stream_method = CryptMethod::None;
    CryptMethod embedded_file_method = CryptMethod::None;
};

CryptMethod filter_method(const CryptFilterMap& map, ByteSpan name);

// Reads the encryption dictionary, checks the password and installs the handler in `doc`.
PdfResult<void> load_security_handler(PdfDocument& doc, const PdfObject& encrypt, const std::optional<std::string>& password);

// The object as it reads in the clear. Never fails: damaged data gives shortened bytes.
PdfResult<PdfObject> decrypt_object(const PdfDocument& doc, const SecurityHandler& handler, PdfObject object,
                                    std::uint32_t number, std::uint16_t generation);
Bytes decrypt_bytes(const SecurityHandler& handler, CryptMethod method, std::uint32_t number, std::uint16_t generation,
                    ByteSpan data);
SecureBytes object_key(const SecurityHandler& handler, CryptMethod method, std::uint32_t number, std::uint16_t generation);

}  // namespace weft
