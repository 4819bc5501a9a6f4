/*
 * Tests the decryption of single objects: how the key of an object follows from the file key, what
 * happens to AES data of odd lengths, and which strings and streams must stay as stored. No file
 * or password is involved: handler() builds the security handler by hand from a fixed file key.
 * The expected input is made with rc4_bytes(), which works because RC4 is its own inverse. The
 * helpers that decrypt do so as object 7, generation 0, so test data has to be encrypted for that
 * same number.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cos/document/document.hpp"
#include "cos/write_object.hpp"
#include "crypt/primitives.hpp"
#include "crypt/security_handler.hpp"
#include "pdf_test_support.hpp"

namespace weft::test {
namespace {

// /StdCF is mapped to AESV2 whatever the other methods are, so a test can tell a stream that
// picked its filter by name from one that used the default. The default key of 5 bytes is a 40-bit
// one.
SecurityHandler handler(std::int64_t v, CryptMethod strings, CryptMethod streams, Bytes key = Bytes(5, 0x11)) {
    SecurityHandler h;
    h.dict.v = v;
    h.file_key = SecureBytes(key.begin(), key.end());
    h.filter_map.emplace(to_bytes("StdCF"), CryptMethod::AESV2);
    h.string_method = strings;
    h.stream_method = streams;
    h.embedded_file_method = streams;
    return h;
}

// Uses the V2 key whatever methods the handler names, so the caller has to pair it with a handler
// that decrypts by RC4.
Bytes rc4_bytes(const SecurityHandler& h, std::uint32_t n, std::uint16_t g, const std::string& text) {
    const SecureBytes key = object_key(h, CryptMethod::V2, n, g);
    const SecureBytes out = rc4(key, span_of(text));
    return Bytes(out.begin(), out.end());
}

// The document is an empty shell with an empty buffer: the object comes from the text, and its
// strings are decrypted as those of object 7 0.
PdfObject decrypted(const SecurityHandler& h, const std::string& text) {
    PdfDocument doc;
    doc.buffer = std::make_shared<const Bytes>();
    auto parsed = parse_text(text);
    EXPECT_TRUE(parsed) << text;
    return *decrypt_object(doc, h, std::move(*parsed), 7, 0);
}

std::string hex_of(const Bytes& bytes) {
    std::string out;
    for (const auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

TEST(ObjectKey, LengthsAndTheThreeByteNumber) {
    const SecurityHandler rc4_40 = handler(2, CryptMethod::V2, CryptMethod::V2);
    // The 5 bytes of the file key plus 3 of the object number and 2 of the generation make 10.
    // Version 4 below gives 16 from the same 5-byte file key.
    EXPECT_EQ(object_key(rc4_40, CryptMethod::V2, 1, 0).size(), 10U);
    EXPECT_EQ(object_key(handler(4, CryptMethod::V2, CryptMethod::V2), CryptMethod::V2, 1, 0).size(), 16U);
    // 16777217 is 2^24 + 1. Only the low three bytes of the number enter the key, so it gives the
    // same key as object 1.
    EXPECT_EQ(object_key(rc4_40, CryptMethod::V2, 16777217, 0), object_key(rc4_40, CryptMethod::V2, 1, 0));
    // The method takes part in the derivation too: AES keys hash an additional fixed salt.
    EXPECT_NE(object_key(rc4_40, CryptMethod::AESV2, 1, 0), object_key(rc4_40, CryptMethod::V2, 1, 0));
    const SecurityHandler aes256 = handler(5, CryptMethod::AESV3, CryptMethod::AESV3, Bytes(32, 0x22));
    // AESV3 uses the file key itself, so object number and generation have no influence.
    EXPECT_EQ(object_key(aes256, CryptMethod::AESV3, 9, 9), SecureBytes(32, 0x22));
}

TEST(DecryptBytes, AesBlocksAndPadding) {
    const SecurityHandler h = handler(4, CryptMethod::AESV2, CryptMethod::AESV2, Bytes(16, 0x33));
    // The first 16 bytes are the IV: 16 bytes hold nothing else, and 20 leave an incomplete block
    // of 4. With 40, one block fits, 8 bytes are dropped and nothing is cut off as padding.
    EXPECT_TRUE(decrypt_bytes(h, CryptMethod::AESV2, 1, 0, Bytes(16, 1)).empty());
    EXPECT_TRUE(decrypt_bytes(h, CryptMethod::AESV2, 1, 0, Bytes(20, 1)).empty());
    EXPECT_EQ(decrypt_bytes(h, CryptMethod::AESV2, 1, 0, Bytes(40, 1)).size(), 16U);  // one whole block after the IV
    EXPECT_EQ(decrypt_bytes(h, CryptMethod::None, 1, 0, Bytes(3, 9)), Bytes(3, 9));
    // Without a file key the data comes back untouched, even though the method asks for AES.
    const SecurityHandler keyless = handler(4, CryptMethod::AESV2, CryptMethod::AESV2, {});
    EXPECT_EQ(decrypt_bytes(keyless, CryptMethod::AESV2, 1, 0, Bytes(40, 1)), Bytes(40, 1));
}

TEST(DecryptObject, SignatureContentsStayAsStored) {
    const SecurityHandler h = handler(2, CryptMethod::V2, CryptMethod::V2);
    // Encrypted for object 7 0, so that the first case can show /Name being decrypted in the very
    // dictionary whose /Contents is kept.
    const std::string clear_name = hex_of(rc4_bytes(h, 7, 0, "name"));
    struct Case {
        std::string object;
        bool contents_kept;
    };
    // A signature is recognised by its /Type, or without one by a /ByteRange next to a /Contents
    // string. A widget with both entries does not count, nor does an annotation's /Contents.
    for (const auto& c : std::vector<Case>{{"<< /Type /Sig /Contents <00ff> /Name <" + clear_name + "> /ByteRange [0 1 2 3] >>", true},
                                           {"<< /Type /DocTimeStamp /Contents <00ff> >>", true},
                                           {"<< /Contents <00ff> /ByteRange [0 1 2 3] >>", true},
                                           {"<< /Subtype /Widget /Contents <00ff> /ByteRange [0 1 2 3] >>", false},
                                           {"<< /Contents 5 0 R /ByteRange [0 1 2 3] >>", false},
                                           {"<< /Type /Annot /Contents <00ff> >>", false}}) {
        const PdfObject out = decrypted(h, c.object);
        const PdfObject* contents = out.as<PdfDictionary>()->get("Contents");
        // With "5 0 R" there is no string to compare; that case only shows that a reference in
        // this place is accepted.
        if (const auto* s = contents->as<PdfString>()) {
            EXPECT_EQ(s->bytes == Bytes({0x00, 0xFF}), c.contents_kept) << c.object;
        }
        if (const PdfObject* name = out.as<PdfDictionary>()->get("Name")) {
            EXPECT_EQ(text_of(name->as<PdfString>()->bytes), "name");
        }
    }
    // Nested signature dictionaries are recognised too.
    const PdfObject nested = decrypted(h, "[<< /Type /Sig /Contents <00ff> >>]");
    EXPECT_EQ(nested.as<PdfArray>()->front().as<PdfDictionary>()->get("Contents")->as<PdfString>()->bytes, Bytes({0x00, 0xFF}));
}

// The stream owns a buffer that holds nothing but its data, hence the offset 0 and the full
// length.
PdfObject stream_object(const std::string& dict_text, const std::string& data) {
    auto dict = parse_text(dict_text);
    return PdfStream{*dict->as<PdfDictionary>(), std::make_shared<const Bytes>(bytes_of(data)), 0, data.size()};
}

// Returns the raw data, with no filter applied, so the tests see the effect of decryption alone
// and /FlateDecode can be named over data that is not compressed.
std::string decrypted_stream_data(const SecurityHandler& h, const std::string& dict_text, const std::string& data) {
    PdfDocument doc;
    doc.buffer = std::make_shared<const Bytes>();
    const PdfObject out = *decrypt_object(doc, h, stream_object(dict_text, data), 7, 0);
    return text_of(out.as<PdfStream>()->raw_data());
}

TEST(DecryptObject, StreamsChooseTheirMethod) {
    const SecurityHandler v2 = handler(2, CryptMethod::V2, CryptMethod::V2);
    const std::string secret = text_of(rc4_bytes(v2, 7, 0, "secret"));
    // Version 2 has no crypt filters, so naming /Crypt changes nothing and the stream is decrypted
    // as usual.
    EXPECT_EQ(decrypted_stream_data(v2, "<< /Filter [/Crypt] >>", secret), "secret");
    // Cross-reference streams are stored unencrypted and must pass through unchanged.
    EXPECT_EQ(decrypted_stream_data(v2, "<< /Type /XRef >>", secret), secret);
    SecurityHandler clear_metadata = v2;
    // Metadata is left alone only when the dictionary says that it is not encrypted; the last
    // check of this group is the counterpart with the flag at its default.
    clear_metadata.dict.encrypt_metadata = false;
    EXPECT_EQ(decrypted_stream_data(clear_metadata, "<< /Type /Metadata >>", secret), secret);
    EXPECT_EQ(decrypted_stream_data(v2, "<< /Type /Metadata >>", secret), "secret");

    const SecurityHandler v4 = handler(4, CryptMethod::V2, CryptMethod::V2);
    const std::string secret4 = text_of(rc4_bytes(v4, 7, 0, "secret"));
    // From version 4 on, /Crypt selects the method. Without a /Name it means Identity, and a name
    // missing from the map also leaves the data as stored.
    EXPECT_EQ(decrypted_stream_data(v4, "<< /Filter /Crypt >>", secret4), secret4);
    EXPECT_EQ(decrypted_stream_data(v4, "<< /Filter /Crypt /DecodeParms << /Name /Unknown >> >>", secret4), secret4);
    EXPECT_EQ(decrypted_stream_data(v4, "<< /Filter /FlateDecode >>", secret4), "secret");
    // /StdCF is AESV2 in this handler's map: 20 bytes give no whole block after the IV.
    EXPECT_EQ(decrypted_stream_data(v4, "<< /Filter [/Crypt] /DecodeParms [<< /Name /StdCF >>] >>", std::string(20, 'x')), "");
}

}  // namespace
}  // namespace weft::test
