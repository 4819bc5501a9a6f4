/*
 * Checks a password against the /O and /U entries of an encrypted PDF and, on a match, returns the
 * file key. check_rc4_passwords covers the MD5 and RC4 revisions: it encodes the password into
 * candidates and tries each as owner, then as user. check_aes256_passwords covers revisions 5 and
 * 6: it normalizes the password, verifies it as owner, then as user, and unwraps the key from /OE
 * or /UE. Secrets are mostly held in SecureBytes while these steps run.
 */
#include "crypt/passwords.hpp"

#include <algorithm>
#include <array>

#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include "text/utf8.hpp"

namespace weft {
namespace {

// Fills passwords up to 32 bytes and is also the plain text that verify_user_password encrypts to
// compare with /U.
constexpr std::array<std::uint8_t, 32> kPadding{0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                               0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                               0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// PDFDocEncoding's characters at 0x18-0x1F, then 0x80-0xA0 (0 where undefined).
constexpr std::array<char32_t, 8> kLow{0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char32_t, 33> kHigh{0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                         0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                         0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                         0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};

// Returns exactly 32 bytes: "abc" is followed by the first 29 bytes of kPadding, an empty password
// gives kPadding itself, and longer input is cut.
SecureBytes padded(ConstBytes bytes) {
    SecureBytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 32)));
    out.insert(out.end(), kPadding.begin(), kPadding.begin() + static_cast<std::ptrdiff_t>(32 - out.size()));
    return out;
}

ConstBytes first(ConstBytes bytes, std::size_t n) { return bytes.subspan(0, std::min(n, bytes.size())); }

SecureBytes xored(ConstBytes key, std::uint8_t value) {
    SecureBytes out(key.begin(), key.end());
    for (auto& b : out) b ^= value;
    return out;
}

// Goes through the whole length even after a difference, so the time taken does not tell where the
// first mismatch lies.
bool same_bytes(ConstBytes a, ConstBytes b) {
    if (a.size() != b.size()) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

// The user password that /O hides under the owner password candidate.
SecureBytes owner_to_user_password(ConstBytes candidate, const PasswordInputs& in) {
    const std::size_t n = rc4_key_bytes(in);
    SecureBytes digest = md5({padded(candidate)});
    if (in.r >= 3)
        for (int i = 0; i < 50; ++i) digest = md5({digest});
    const SecureBytes key(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(n));
    SecureBytes data = secure_copy(first(in.o, 32));
    if (in.r == 2) return rc4(key, data);
    // Undoes the 20 RC4 passes made when /O was written, so the counter runs backwards, from 19 to
    // 0. The result is the padded user password, which padded() later leaves unchanged when it has
    // 32 bytes.
    for (int i = 19; i >= 0; --i) data = rc4(xored(key, static_cast<std::uint8_t>(i)), data);
    return data;
}

// Applies SASLprep through ICU, going from UTF-8 to UTF-16 and back. If any step fails, for
// example on a prohibited character, the password's original bytes are returned instead.
SecureBytes sasl_prep(const std::string& password) {
    UErrorCode status = U_ZERO_ERROR;
    UStringPrepProfile* profile = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
    if (U_FAILURE(status)) return secure_copy(ConstBytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    // UTF-8 never needs more UTF-16 units than it has bytes, so this size suffices, with one unit
    // for the terminator.
    std::vector<UChar, WipingAllocator<UChar>> utf16(password.size() + 1);
    std::int32_t utf16_length = 0;
    u_strFromUTF8(utf16.data(), static_cast<std::int32_t>(utf16.size()), &utf16_length, password.data(),
                  static_cast<std::int32_t>(password.size()), &status);
    std::vector<UChar, WipingAllocator<UChar>> prepared(4 * utf16.size() + 16);
    std::int32_t prepared_length = 0;
    if (U_SUCCESS(status))
        prepared_length = usprep_prepare(profile, utf16.data(), utf16_length, prepared.data(),
                                         static_cast<std::int32_t>(prepared.size()), USPREP_DEFAULT, nullptr, &status);
    // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit leave room to spare.
    SecureBytes out(4 * static_cast<std::size_t>(std::max(prepared_length, 0)) + 4);
    std::int32_t out_length = 0;
    if (U_SUCCESS(status))
        u_strToUTF8(reinterpret_cast<char*>(out.data()), static_cast<std::int32_t>(out.size()), &out_length,
                    prepared.data(), prepared_length, &status);
    // Closed before the status is tested, so that both returns below release the profile.
    usprep_close(profile);
    if (U_FAILURE(status)) return secure_copy(ConstBytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

}  // namespace

// The inverse of the PDFDocEncoding tables: U+20AC is at index 32 of kHigh and gives 0xA0.
std::optional<std::uint8_t> pdfdoc_encode_char(char32_t c) {
    for (std::size_t i = 0; i < kLow.size(); ++i)
        if (kLow[i] == c) return static_cast<std::uint8_t>(0x18 + i);
    // Zero marks an undefined slot; without the first test, U+0000 would match it and encode as
    // 0x9F rather than 0.
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] != 0 && kHigh[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    // Code points in these two ranges have no byte of their own, as the tables give those bytes to
    // other characters.
    if (c >= 0x100 || (c >= 0x18 && c <= 0x1F) || (c >= 0x80 && c <= 0xA0)) return std::nullopt;
    return static_cast<std::uint8_t>(c);
}

// The first candidate is the password in PDFDocEncoding, leaving out characters it lacks. If any
// were left out, the first 32 bytes of the UTF-8 form follow as a second candidate: "a" and U+6F22
// give 61, then 61 E6 BC A2.
std::vector<SecureBytes> password_candidates(const std::string& password) {
    SecureBytes encoded;
    bool unencodable = false;
    decode_utf8(ConstBytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), [&](char32_t c) {
        const auto byte = pdfdoc_encode_char(c);
        if (!byte) unencodable = true;
        else if (encoded.size() < 32) encoded.push_back(*byte);
    });
    std::vector<SecureBytes> candidates;
    candidates.push_back(std::move(encoded));
    if (unencodable)
        candidates.push_back(secure_copy(first(ConstBytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), 32)));
    return candidates;
}

// Computes the file key from the candidate and accepts it if it reproduces /U. The order of the
// hashed parts is fixed by the format: padded password, /O, permissions with the low byte first,
// file ID, and four FF bytes when metadata is left unencrypted in revision 4 or later.
std::optional<SecureBytes> verify_user_password(ConstBytes id, ConstBytes candidate, const PasswordInputs& in) {
    const std::size_t n = rc4_key_bytes(in);
    const std::uint8_t p[4] = {static_cast<std::uint8_t>(in.p), static_cast<std::uint8_t>(in.p >> 8),
                               static_cast<std::uint8_t>(in.p >> 16), static_cast<std::uint8_t>(in.p >> 24)};
    static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const bool no_metadata = in.r >= 4 && !in.encrypt_metadata;
    SecureBytes digest = md5({padded(candidate), first(in.o, 32), p, id, no_metadata ? ConstBytes(kNoMetadata) : ConstBytes()});
    if (in.r >= 3)
        for (int i = 0; i < 50; ++i) digest = md5({first(digest, n)});
    SecureBytes key(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(n));
    if (in.r == 2) {
        const SecureBytes check = rc4(key, kPadding);
        if (in.u.size() >= 32 && same_bytes(check, first(in.u, 32))) return key;
        return std::nullopt;
    }
    SecureBytes check = rc4(key, md5({kPadding, id}));
    for (int i = 1; i <= 19; ++i) check = rc4(xored(key, static_cast<std::uint8_t>(i)), check);
    // From revision 3 on, only the first 16 bytes of /U carry the check value, so the rest is not
    // compared.
    if (in.u.size() >= 16 && same_bytes(check, first(in.u, 16))) return key;
    return std::nullopt;
}

std::optional<SecureBytes> try_user_password(ConstBytes id, ConstBytes candidate, const PasswordInputs& in) {
    if (auto key = verify_user_password(id, candidate, in)) return key;
    // A second attempt differs only where the FF bytes were hashed in. It accepts files that
    // declare unencrypted metadata but whose key was made without those bytes.
    if (in.r < 4 || in.encrypt_metadata) return std::nullopt;
    PasswordInputs with_metadata = in;
    with_metadata.encrypt_metadata = true;
    return verify_user_password(id, candidate, with_metadata);
}

std::size_t rc4_key_bytes(const PasswordInputs& in) {
    if (in.r == 2) return 5;
    // The length is in bits, held to 40 to 128, so the result is 5 to 16 bytes and never exceeds
    // an MD5 digest.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(in.key_length, 40, 128) / 8);
}

PasswordOutcome check_rc4_passwords(ConstBytes id, const std::string& password, const PasswordInputs& in) {
    for (const auto& candidate : password_candidates(password)) {
        // The owner password does not yield the key itself; it uncovers a user password, which
        // must then pass the user check.
        const SecureBytes user = owner_to_user_password(candidate, in);
        if (auto key = try_user_password(id, user, in)) return Match{std::move(*key)};
        if (auto key = try_user_password(id, candidate, in)) return Match{std::move(*key)};
    }
    return NoMatch{};
}

SecureBytes prepare_aes256_password(const std::string& password) {
    SecureBytes prepared = sasl_prep(password);
    // The limit counts bytes, not characters.
    if (prepared.size() > 127) prepared.resize(127);
    return prepared;
}

SecureBytes hash_password_2b(std::int64_t r, ConstBytes password, ConstBytes salt, ConstBytes extra) {
    SecureBytes k = sha2(256, {password, salt, extra});
    if (r == 5) return k;
    for (unsigned round = 1;; ++round) {
        SecureBytes k1;
        // Sixty-four repetitions make the length a multiple of 16 for any input, so AES needs no
        // padding: 5 password bytes and a 32-byte k give 2368 bytes, or 148 blocks.
        k1.reserve(64 * (password.size() + k.size() + extra.size()));
        for (int i = 0; i < 64; ++i) {
            k1.insert(k1.end(), password.begin(), password.end());
            k1.insert(k1.end(), k.begin(), k.end());
            k1.insert(k1.end(), extra.begin(), extra.end());
        }
        const SecureBytes e = aes128_cbc_encrypt(first(k, 16), ConstBytes(k).subspan(16, 16), k1);
        unsigned sum = 0;
        // The first 16 bytes, read as one big number, pick the next hash by their remainder modulo
        // 3. Since 256 leaves remainder 1, adding the bytes gives the same remainder.
        for (std::size_t i = 0; i < 16 && i < e.size(); ++i) sum += e[i];
        k = sha2(sum % 3 == 0 ? 256 : sum % 3 == 1 ? 384 : 512, {e});
        // At least 64 rounds run. The bound then grows by one each round, from 32 at round 64, and
        // reaches 255, the largest byte value, at round 287.
        if (round >= 64 && !e.empty() && e.back() <= round - 32) break;
    }
    // The last round may have left 48 or 64 bytes; only 32 are used.
    k.resize(32);
    return k;
}

PasswordOutcome verify_aes256_password(const PasswordInputs& in, ConstBytes prepared, bool as_owner) {
    if (in.o.size() < 48 || in.u.size() < 48) return Malformed{"/O and /U must be 48 bytes for R5/R6"};
    const ConstBytes o(in.o.data(), 48);
    const ConstBytes u(in.u.data(), 48);
    // Each entry holds a 32-byte hash, an 8-byte salt for checking the password at 32, and an
    // 8-byte salt for the key at 40. The owner's hashes also take in the 48 bytes of /U.
    const ConstBytes own = as_owner ? o : u;
    const ConstBytes extra = as_owner ? u : ConstBytes();
    const SecureBytes hash = hash_password_2b(in.r, prepared, own.subspan(32, 8), extra);
    if (!same_bytes(hash, own.subspan(0, 32))) return NoMatch{};
    const Bytes& wrapped = as_owner ? in.oe : in.ue;
    // Tested only after the hash matches, so a wrong password gives NoMatch even when this entry
    // is too short.
    if (wrapped.size() < 32) return Malformed{"/OE or /UE must be 32 bytes"};
    const SecureBytes kek = hash_password_2b(in.r, prepared, own.subspan(40, 8), extra);
    const std::array<std::uint8_t, 16> zero_iv{};
    return Match{aes_cbc_decrypt(kek, zero_iv, ConstBytes(wrapped.data(), 32))};
}

PasswordOutcome check_aes256_passwords(const std::string& password, const PasswordInputs& in) {
    const SecureBytes prepared = prepare_aes256_password(password);
    PasswordOutcome owner = verify_aes256_password(in, prepared, true);
    // A malformed result ends the check as a match does; only a plain mismatch leads on to the
    // user password.
    if (!std::holds_alternative<NoMatch>(owner)) return owner;
    return verify_aes256_password(in, prepared, false);
}

}  // namespace weft
