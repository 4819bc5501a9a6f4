#pragma once
// Password checks of the standard security handler and the file key they give.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cos/object.hpp"
#include "crypt/primitives.hpp"

namespace weft {

struct PasswordInputs {
    std::int64_t r = 0;
    std::int64_t key_length = 40;
    Bytes o, u, oe, ue;
    std::uint32_t p = 0xFFFFFFFFU;
    bool encrypt_metadata = true;
};

struct Match {
    SecureBytes file_key;
};
struct NoMatch {};
struct Malformed {
    std::string text;
};
using PasswordOutcome = std::variant<Match, NoMatch, Malformed>;

std::optional<std::uint8_t> pdfdoc_encode_char(char32_t c);
// Revisions 2 to 4: the PDFDocEncoding candidate, then the UTF-8 one when some character has no byte.
std::vector<SecureBytes> password_candidates(const std::string& password);
// The RC4 file key's length in bytes: 5 for revision 2, else the key length within 40 to 128 bits.
std::size_t rc4_key_bytes(const PasswordInputs& in);
std::optional<SecureBytes> verify_user_password(ConstBytes id, ConstBytes candidate, const PasswordInputs& in);
std::optional<SecureBytes> try_user_password(ConstBytes id, ConstBytes candidate, const PasswordInputs& in);
PasswordOutcome check_rc4_passwords(ConstBytes id, const std::string& password, const PasswordInputs& in);

// Revisions 5 and 6.
SecureBytes prepare_aes256_password(const std::string& password);
SecureBytes hash_password_2b(std::int64_t r, ConstBytes password, ConstBytes salt, ConstBytes extra);
PasswordOutcome verify_aes256_password(const PasswordInputs& in, ConstBytes prepared, bool as_owner);
PasswordOutcome check_aes256_passwords(const std::string& password, const PasswordInputs& in);

}  // namespace weft
