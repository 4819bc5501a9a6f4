/*
 * Decrypts the strings and stream data of one PDF object, given its number and generation.
 * decrypt_object sends dictionaries, streams and other values down separate paths, which meet in
 * decrypt_bytes; that derives a key with object_key and runs RC4 or AES. Before decrypting, the
 * code reads entries such as /Type, /Filter and /DecodeParms to find what must stay as it is and
 * which method applies. References met on the way are resolved only while the parameter budget
 * lasts, and then read as null.
 */
#include <algorithm>

#include "cos/document/document.hpp"
#include "cos/document/load_state.hpp"
#include "cos/document/objects.hpp"
#include "crypt/primitives.hpp"
#include "crypt/security_handler.hpp"

namespace weft {
namespace {

// Follows a reference within this thread's parameter budget; a refused one reads as null.
SharedObject follow(const PdfDocument* doc, const PdfObject& value) {
    // A direct value costs no budget; only a reference draws on it.
    if (!value.as<ObjectId>()) return std::make_shared<const PdfObject>(value);
    if (!doc || !draw_param_budget()) return shared_null();
    return resolve_reference(*doc, value);
}

bool is_name(const PdfObject& object, std::string_view name) {
    const auto* n = object.as<PdfName>();
    return n && as_text(n->bytes) == name;
}

// A value as it stands without a document, followed within the budget with one.
SharedObject entry_value(const PdfDocument* doc, const PdfDictionary& dict, std::string_view key) {
    const PdfObject* value = dict.get(key);
    // A missing key gives a null pointer, while a reference that is refused gives a PDF null
    // object, so callers test for both.
    if (!value) return nullptr;
    if (!doc) return std::make_shared<const PdfObject>(*value);
    return follow(doc, *value);
}

// Decides whether /Contents holds a signature, which is stored unencrypted and would be ruined by
// decryption. A non-null /Subtype rules it out, a non-null /Type settles the matter, and without
// one a /ByteRange array is the evidence. With no document, an indirect /Type is neither null nor
// a name, so the answer is false.
bool is_signature_dictionary(const PdfDocument* doc, const PdfDictionary& dict) {
    const PdfObject* contents = dict.get("Contents");
    if (!contents || !contents->as<PdfString>()) return false;
    if (dict.get("Subtype") && !entry_value(doc, dict, "Subtype")->is_null()) return false;
    if (const auto type = entry_value(doc, dict, "Type"); type && !type->is_null())
        return is_name(*type, "Sig") || is_name(*type, "DocTimeStamp");
    const auto range = entry_value(doc, dict, "ByteRange");
    return range && range->as<PdfArray>();
}

// Crypt filters exist from version 4 on; below that, strings use RC4 whatever string_method holds.
CryptMethod string_method_of(const SecurityHandler& h) { return h.dict.v < 4 ? CryptMethod::V2 : h.string_method; }

PdfObject decrypt_strings(const SecurityHandler& h, const PdfObject& object, std::uint32_t n, std::uint16_t g);

PdfDictionary decrypt_dictionary(const PdfDocument* doc, const SecurityHandler& h, const PdfDictionary& dict,
                                 std::uint32_t n, std::uint16_t g) {
    const bool signature = is_signature_dictionary(doc, dict);
    PdfDictionary out;
    for (const auto& entry : dict.entries) {
        // Only a direct string under this key is kept; the other entries of a signature dictionary
        // are still decrypted.
        const bool keep = signature && as_text(entry.key) == "Contents" && entry.value.as<PdfString>();
        dictionary_insert(out, entry.key, keep ? entry.value : decrypt_strings(h, entry.value, n, g));
    }
    return out;
}

// Rebuilds the value with its strings decrypted, at any depth, under the number and generation of
// the enclosing object. References are returned unchanged, since their targets are encrypted under
// their own numbers.
PdfObject decrypt_strings(const SecurityHandler& h, const PdfObject& object, std::uint32_t n, std::uint16_t g) {
    if (const auto* s = object.as<PdfString>()) return PdfString{decrypt_bytes(h, string_method_of(h), n, g, s->bytes), s->is_hex};
    if (const auto* array = object.as<PdfArray>()) {
        PdfArray out;
        out.reserve(array->size());
        for (const auto& element : *array) out.push_back(decrypt_strings(h, element, n, g));
        return out;
    }
    // Nested dictionaries get no document, so the signature test there judges entries as they
    // stand and spends no budget.
    if (const auto* dict = object.as<PdfDictionary>()) return decrypt_dictionary(nullptr, h, *dict, n, g);
    return object;
}

// Used for stream dictionaries, which skip the signature test: a /Contents string here is
// decrypted like the rest.
PdfDictionary decrypt_values(const SecurityHandler& h, const PdfDictionary& dict, std::uint32_t n, std::uint16_t g) {
    PdfDictionary out;
    for (const auto& entry : dict.entries) dictionary_insert(out, entry.key, decrypt_strings(h, entry.value, n, g));
    return out;
}

// The crypt filter a stream names in its /DecodeParms ("Identity" when its /Crypt filter names
// none); nothing when it has no /Crypt filter or the budget ran out while reading it.
std::optional<Bytes> crypt_filter_name(const PdfDocument& doc, const PdfDictionary& dict) {
    // Comparing this count at the end shows whether a lookup was refused meanwhile. A name worked
    // out from such a null could be wrong, so it is dropped and the caller falls back to the
    // default method.
    const std::uint32_t refusals = load_state().param_refusals;
    const auto give = [&](Bytes name) -> std::optional<Bytes> {
        if (load_state().param_refusals != refusals) return std::nullopt;
        return name;
    };
    const Bytes identity = to_bytes("Identity");
    const SharedObject filter = entry_value(&doc, dict, "Filter");
    std::optional<std::size_t> position;
    if (filter && is_name(*filter, "Crypt")) {
        position = 0;
    } else if (const auto* array = filter ? filter->as<PdfArray>() : nullptr; array && array->size() < 10) {
        // The index is kept because /DecodeParms runs parallel to /Filter: with [/Crypt
        // /FlateDecode] the position is 0, and the first parameter entry applies.
        for (std::size_t i = 0; i < array->size() && !position; ++i)
            if (is_name(*follow(&doc, (*array)[i]), "Crypt")) position = i;
    }
    if (!position) return std::nullopt;
    const SharedObject parms = entry_value(&doc, dict, "DecodeParms");
    SharedObject chosen;
    if (const auto* array = parms ? parms->as<PdfArray>() : nullptr) {
        if (*position < array->size()) chosen = follow(&doc, (*array)[*position]);
    } else if (parms && *position == 0) {
        chosen = parms;
    }
    const PdfDictionary* parms_dict = nullptr;
    if (chosen) parms_dict = chosen->as<PdfDictionary>() ? chosen->as<PdfDictionary>() : chosen->as<PdfStream>() ? &chosen->as<PdfStream>()->dict : nullptr;
    if (!parms_dict) return give(identity);
    const SharedObject name = entry_value(&doc, *parms_dict, "Name");
    if (!name || !name->as<PdfName>()) return give(identity);
    return give(name->as<PdfName>()->bytes);
}

CryptMethod stream_method_of(const PdfDocument& doc, const SecurityHandler& h, const PdfDictionary& dict, bool embedded) {
    if (h.dict.v < 4) return CryptMethod::V2;
    // A /Crypt filter named by the stream itself takes precedence over the defaults for embedded
    // files and other streams.
    if (const auto name = crypt_filter_name(doc, dict)) return filter_method(h.filter_map, *name);
    return embedded ? h.embedded_file_method : h.stream_method;
}

PdfObject decrypt_stream(const PdfDocument& doc, const SecurityHandler& h, const PdfStream& stream, std::uint32_t n,
                         std::uint16_t g) {
    const SharedObject type = entry_value(&doc, stream.dict, "Type");
    // Cross-reference streams are never encrypted, so even the strings in their dictionaries are
    // left alone.
    if (type && is_name(*type, "XRef")) return stream;
    PdfStream out;
    out.dict = decrypt_values(h, stream.dict, n, g);
    // Strings in the dictionary are decrypted even here; the data is stored in the clear, so the
    // buffer is shared with the same bounds.
    if (type && is_name(*type, "Metadata") && !h.dict.encrypt_metadata) {
        out.buffer = stream.buffer;
        out.data_start = stream.data_start;
        out.data_end = stream.data_end;
        return out;
    }
    const CryptMethod method = stream_method_of(doc, h, stream.dict, type && is_name(*type, "EmbeddedFile"));
    Bytes data = decrypt_bytes(h, method, n, g, stream.raw_data());
    out.data_end = data.size();
    out.buffer = std::make_shared<const Bytes>(std::move(data));
    return out;
}

// Removes valid block padding; invalid padding is kept.
void strip_padding(SecureBytes& data) {
    if (data.empty()) return;
    const std::uint8_t c = data.back();
    // The last byte gives the padding length, and that many equal bytes must end the data: 16
    // bytes ending in 04 04 04 04 shrink to 12.
    if (c < 1 || c > 16 || c > data.size()) return;
    if (!std::all_of(data.end() - c, data.end(), [c](std::uint8_t b) { return b == c; })) return;
    data.resize(data.size() - c);
}

}  // namespace

// Derives the key for one object: MD5 over the file key, three low bytes of the number, two of the
// generation and, for AESV2, the salt. Object 300, generation 0, adds 2C 01 00 00 00. A 5-byte
// file key yields 10 bytes, and the length stops at 16. AESV3 uses the file key directly.
SecureBytes object_key(const SecurityHandler& h, CryptMethod method, std::uint32_t number, std::uint16_t generation) {
    SecureBytes key = h.file_key;
    if (method == CryptMethod::AESV3) return key;
    if (method == CryptMethod::V2 && h.dict.v == 4 && key.size() < 16) key.resize(16, 0);
    const std::uint8_t tail[5] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                  static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(generation),
                                  static_cast<std::uint8_t>(generation >> 8)};
    static constexpr std::uint8_t kSalt[4] = {'s', 'A', 'l', 'T'};
    SecureBytes digest = md5({key, tail, method == CryptMethod::AESV2 ? ConstBytes(kSalt) : ConstBytes()});
    digest.resize(std::min<std::size_t>(key.size() + 5, 16));
    return digest;
}

Bytes decrypt_bytes(const SecurityHandler& h, CryptMethod method, std::uint32_t number, std::uint16_t generation,
                    ByteSpan data) {
    if (h.file_key.empty() || method == CryptMethod::None) return Bytes(data.begin(), data.end());
    SecureBytes key = object_key(h, method, number, generation);
    if (method == CryptMethod::V2) {
        const SecureBytes clear = rc4(key, data);
        return Bytes(clear.begin(), clear.end());
    }
    // AES data begins with a 16-byte initialization vector; anything shorter cannot hold one and
    // decrypts to nothing.
    if (data.size() < 16) return {};
    // Brings the key to a length AES accepts, 16 or 32 bytes: a shorter digest from object_key is
    // filled with zeros.
    if (key.size() < 32) key.resize(16, 0);
    else key.resize(32);
    SecureBytes clear = aes_cbc_decrypt(key, data.subspan(0, 16), data.subspan(16));
    strip_padding(clear);
    return Bytes(clear.begin(), clear.end());
}

// Only the outermost dictionary or stream is handled with the document at hand, so only its
// entries can be followed through references.
PdfResult<PdfObject> decrypt_object(const PdfDocument& doc, const SecurityHandler& handler, PdfObject object,
                                    std::uint32_t number, std::uint16_t generation) {
    const LoadOperation operation;
    if (const auto* dict = object.as<PdfDictionary>()) return PdfObject(decrypt_dictionary(&doc, handler, *dict, number, generation));
    if (const auto* stream = object.as<PdfStream>()) return decrypt_stream(doc, handler, *stream, number, generation);
    return decrypt_strings(handler, object, number, generation);
}

}  // namespace weft
