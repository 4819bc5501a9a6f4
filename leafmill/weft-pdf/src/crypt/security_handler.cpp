/*
 * Turns a document's /Encrypt entry into an installed security handler, or into an error saying
 * why the file can't be opened. Loading runs in a fixed order: find the dictionary, read it into
 * an EncryptDict, collect the objects that stay undecrypted, check the password by revision, then
 * build the handler and install it in the document. When no password matches, a file whose strings
 * and streams are unencrypted can still open with a handler that has no key. Until install runs,
 * the only changes made to the document here are a warning and the removal of an unusable /Encrypt
 * entry.
 */
#include "crypt/security_handler.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "cos/document/document.hpp"
#include "cos/document/objects.hpp"
#include "crypt/passwords.hpp"
#include "text/utf8.hpp"

namespace weft {
namespace {

// Bounds the walk in exempt_objects, however many objects the references lead to.
constexpr std::size_t kMaxExempt = 64;

// A stream stands for its own dictionary here. The pointer leads into the object passed in, so
// callers keep that object's holder alive while they use it.
const PdfDictionary* as_dictionary(const PdfObject& object) {
    if (const auto* d = object.as<PdfDictionary>()) return d;
    if (const auto* s = object.as<PdfStream>()) return &s->dict;
    return nullptr;
}

// A missing key gives the shared null object, so callers can dereference the result and test its
// type without a separate check for absence.
SharedObject resolved_entry(const PdfDocument& doc, const PdfDictionary& dict, std::string_view key) {
    const PdfObject* value = dict.get(key);
    return value ? resolve_reference(doc, *value) : shared_null();
}

Bytes name_bytes(const PdfObject& object, Bytes fallback) {
    const auto* name = object.as<PdfName>();
    return name ? name->bytes : fallback;
}

// A missing or unknown /CFM maps to None, which means the filter leaves its data as it is.
CryptMethod method_of(const PdfObject& cfm) {
    const auto* name = cfm.as<PdfName>();
    if (!name) return CryptMethod::None;
    const std::string_view text = as_text(name->bytes);
    if (text == "V2") return CryptMethod::V2;
    if (text == "AESV2") return CryptMethod::AESV2;
    if (text == "AESV3") return CryptMethod::AESV3;
    return CryptMethod::None;
}

// The filter dictionaries of /CF in entry order: (key, dictionary).
std::vector<std::pair<Bytes, SharedObject>> crypt_filter_dicts(const PdfDocument& doc, const PdfDictionary& encrypt) {
    std::vector<std::pair<Bytes, SharedObject>> filters;
    const SharedObject cf = resolved_entry(doc, encrypt, "CF");
    const auto* dict = as_dictionary(*cf);
    if (!dict) return filters;
    for (const auto& entry : dict->entries) {
        SharedObject value = resolve_reference(doc, entry.value);
        // Entries that aren't dictionaries are dropped, which is why callers dereference
        // as_dictionary on these values without testing it.
        if (as_dictionary(*value)) filters.emplace_back(entry.key, std::move(value));
    }
    return filters;
}

// The key length in bits. Version 4 takes it from the StdCF filter, where a value below 33 is read
// as a count of bytes: 16 becomes 128, while 128 stays 128. Without a positive length there,
// version 4 falls back to 128. Lower versions return /Length as written, or 40, and the range is
// applied later by rc4_key_bytes.
std::int64_t key_length_of(const PdfDocument& doc, const PdfDictionary& encrypt, std::int64_t v) {
    if (v > 4) return 256;
    if (v == 4) {
        const SharedObject cf = resolved_entry(doc, encrypt, "CF");
        if (const auto* cf_dict = as_dictionary(*cf)) {
            const SharedObject std_cf = resolved_entry(doc, *cf_dict, "StdCF");
            if (const auto* std_dict = as_dictionary(*std_cf)) {
                const auto length = integer_value(*resolved_entry(doc, *std_dict, "Length"));
                if (length && *length > 0) return *length < 33 ? *length * 8 : *length;
            }
        }
        return 128;
    }
    return integer_value(*resolved_entry(doc, encrypt, "Length")).value_or(40);
}

Bytes string_entry(const PdfDocument& doc, const PdfDictionary& dict, std::string_view key) {
    const SharedObject value = resolved_entry(doc, dict, key);
    const auto* s = value->as<PdfString>();
    return s ? s->bytes : Bytes{};
}

EncryptDict read_encrypt_dict(const PdfDocument& doc, const PdfDictionary& encrypt) {
    EncryptDict d;
    for (const auto& [name, dict] : crypt_filter_dicts(doc, encrypt))
        d.crypt_filters.push_back({name, method_of(*resolved_entry(doc, *as_dictionary(*dict), "CFM"))});
    d.v = integer_value(*resolved_entry(doc, encrypt, "V")).value_or(0);
    d.key_length = key_length_of(doc, encrypt, d.v);
    d.filter = name_bytes(*resolved_entry(doc, encrypt, "Filter"), {});
    d.r = integer_value(*resolved_entry(doc, encrypt, "R")).value_or(0);
    d.o = string_entry(doc, encrypt, "O");
    d.u = string_entry(doc, encrypt, "U");
    d.oe = string_entry(doc, encrypt, "OE");
    d.ue = string_entry(doc, encrypt, "UE");
    d.perms = string_entry(doc, encrypt, "Perms");
    // The cast keeps the low 32 bits, so -44 and 4294967252 both become 0xFFFFFFD4. A missing
    // entry gives all bits set.
    d.p = static_cast<std::uint32_t>(integer_value(*resolved_entry(doc, encrypt, "P")).value_or(-1));
    const SharedObject metadata = resolved_entry(doc, encrypt, "EncryptMetadata");
    // Anything but a boolean counts as true.
    d.encrypt_metadata = metadata->as<bool>() ? *metadata->as<bool>() : true;
    d.stm_f = name_bytes(*resolved_entry(doc, encrypt, "StmF"), to_bytes("Identity"));
    d.str_f = name_bytes(*resolved_entry(doc, encrypt, "StrF"), to_bytes("Identity"));
    // Left empty when absent, so that build_handler can tell it from an explicit name and use the
    // stream filter instead.
    d.eff = name_bytes(*resolved_entry(doc, encrypt, "EFF"), {});
    return d;
}

// Only the first element of /ID is used. A missing or malformed /ID gives empty bytes, not an
// error.
Bytes document_id(const PdfDocument& doc) {
    const SharedObject id = resolved_entry(doc, doc.trailer, "ID");
    const auto* array = id->as<PdfArray>();
    if (!array || array->empty()) return {};
    const SharedObject first = resolve_reference(doc, array->front());
    const auto* s = first->as<PdfString>();
    return s ? s->bytes : Bytes{};
}

// Descends through directly nested arrays and dictionaries but records references without
// following them, so a reference cycle can't make it recurse forever.
void collect_references(const PdfObject& object, std::vector<ObjectId>& out) {
    if (const auto* ref = object.as<ObjectId>()) {
        out.push_back(*ref);
    } else if (const auto* array = object.as<PdfArray>()) {
        for (const auto& element : *array) collect_references(element, out);
    } else if (const auto* dict = as_dictionary(object)) {
        for (const auto& entry : dict->entries) collect_references(entry.value, out);
    }
}

// Object numbers reachable from /Encrypt and the trailer's /ID, whose strings must be read as
// stored: the password check needs them before any key exists. If /Encrypt is 5 0 R and that
// dictionary refers to 6 0 R, both 5 and 6 end up in the set.
std::unordered_set<std::uint32_t> exempt_objects(const PdfDocument& doc, const PdfObject& encrypt) {
    std::vector<ObjectId> work;
    collect_references(encrypt, work);
    if (const PdfObject* id = doc.trailer.get("ID")) collect_references(*id, work);
    std::unordered_set<std::uint32_t> exempt;
    while (!work.empty()) {
        const ObjectId id = work.back();
        work.pop_back();
        // Skipping numbers already in the set ends cycles. Once the set is full, the rest of the
        // list is drained without loading anything.
        if (exempt.size() >= kMaxExempt || exempt.contains(id.number)) continue;
        const auto loaded = load_object_checked(doc, id.number, id.generation);
        // Streams aren't exempted, and their dictionaries aren't searched for further references.
        if (!loaded || (*loaded)->is_null() || (*loaded)->as<PdfStream>()) continue;
        // Inserted before its references are queued, so an object that refers to itself is dropped
        // on its next turn.
        exempt.insert(id.number);
        collect_references(**loaded, work);
    }
    return exempt;
}

// True when at least one crypt filter has a real method and each such filter names EFOpen as its
// /AuthEvent. Filters with method None are passed over, and a missing /AuthEvent makes the answer
// false.
bool only_embedded_files_protected(const PdfDocument& doc, const PdfDictionary& encrypt) {
    std::size_t counted = 0;
    for (const auto& [name, filter] : crypt_filter_dicts(doc, encrypt)) {
        const PdfDictionary& dict = *as_dictionary(*filter);
        if (method_of(*resolved_entry(doc, dict, "CFM")) == CryptMethod::None) continue;
        const SharedObject event = resolved_entry(doc, dict, "AuthEvent");
        const auto* event_name = event->as<PdfName>();
        if (!event_name || as_text(event_name->bytes) != "EFOpen") return false;
        ++counted;
    }
    return counted > 0;
}

SecurityHandler build_handler(EncryptDict dict, SecureBytes key) {
    SecurityHandler handler;
    // try_emplace keeps the first filter when a name occurs twice.
    for (const auto& filter : dict.crypt_filters) handler.filter_map.try_emplace(filter.name, filter.method);
    handler.string_method = filter_method(handler.filter_map, dict.str_f);
    handler.stream_method = filter_method(handler.filter_map, dict.stm_f);
    handler.embedded_file_method = filter_method(handler.filter_map, dict.eff.empty() ? dict.stm_f : dict.eff);
    // Moved last, because the lookups above still read the filter names from dict.
    handler.dict = std::move(dict);
    handler.file_key = std::move(key);
    return handler;
}

// Objects cached so far were loaded without this handler, so the caches are replaced with empty
// ones and later loads go through decryption. The record of failed object streams starts afresh
// for the same reason. A direct /Encrypt dictionary has no object number to remember.
void install(PdfDocument& doc, SecurityHandler handler, const PdfObject& encrypt, std::unordered_set<std::uint32_t> exempt) {
    doc.security_handler = std::make_shared<const SecurityHandler>(std::move(handler));
    const auto* ref = encrypt.as<ObjectId>();
    doc.encrypt_object = ref ? std::optional(ref->number) : std::nullopt;
    doc.exempt_objects = std::make_shared<const std::unordered_set<std::uint32_t>>(std::move(exempt));
    doc.object_cache = std::make_shared<ObjectCache>();
    doc.object_stream_cache = std::make_shared<ObjectStreamCache>();
    doc.failed_object_streams = std::make_shared<FailedObjectStreams>();
}

// Filled by position, so the order must follow the field order of PasswordInputs. Two neighbouring
// byte fields swapped here would still compile.
PasswordInputs password_inputs(const EncryptDict& d) {
    return PasswordInputs{d.r, d.key_length, d.o, d.u, d.oe, d.ue, d.p, d.encrypt_metadata};
}

// Some writers store a /Length that is not the key they encrypted with (48, or a count of bytes).
// When the dictionary's length finds no password, the revision's standard lengths are tried.
PasswordOutcome check_rc4_key_lengths(ConstBytes id, const std::string& password, EncryptDict& d) {
    PasswordInputs in = password_inputs(d);
    PasswordOutcome outcome = check_rc4_passwords(id, password, in);
    // Only a plain mismatch is worth another length; a match or a malformed dictionary is final.
    if (!std::holds_alternative<NoMatch>(outcome)) return outcome;
    const std::size_t declared = rc4_key_bytes(in);
    for (const std::int64_t standard : {128, 40}) {
        in.key_length = standard;
        // Compares effective byte counts, so no length is tried twice. A declared 48 bits is 6
        // bytes, so 16 and then 5 bytes are tried. Under revision 2 both standard lengths give 5
        // bytes, and nothing is retried.
        if (rc4_key_bytes(in) == declared) continue;
        if (auto retried = check_rc4_passwords(id, password, in); std::holds_alternative<Match>(retried)) {
            // The handler keeps this dictionary, so it must record the length that fitted the key.
            d.key_length = standard;
            return retried;
        }
    }
    return outcome;
}

}  // namespace

// An empty name, Identity or a name not in the map gives None, so data under an undefined filter
// is passed through undecrypted.
CryptMethod filter_method(const CryptFilterMap& map, ByteSpan name) {
    if (name.empty() || as_text(name) == "Identity" || map.empty()) return CryptMethod::None;
    const auto found = map.find(Bytes(name.begin(), name.end()));
    return found == map.end() ? CryptMethod::None : found->second;
}

PdfResult<void> load_security_handler(PdfDocument& doc, const PdfObject& encrypt, const std::optional<std::string>& password) {
    SharedObject dict_holder;
    if (encrypt.as<PdfDictionary>()) {
        // A direct dictionary is copied into a shared holder so that both forms of /Encrypt are
        // read the same way, and encrypt_dict stays valid to the end of the function.
        dict_holder = std::make_shared<const PdfObject>(encrypt);
    } else if (const auto* ref = encrypt.as<ObjectId>()) {
        const auto loaded = load_object_checked(doc, ref->number, ref->generation);
        if (loaded && as_dictionary(**loaded)) dict_holder = *loaded;
    }
    if (!dict_holder) {
        doc.warnings->push_back("the trailer names an /Encrypt dictionary that does not exist; reading the file as unencrypted");
        // With the entry gone, the trailer agrees with the decision to treat the file as
        // unencrypted, and loading counts as a success.
        dictionary_remove(doc.trailer, "Encrypt");
        return {};
    }
    const PdfDictionary& encrypt_dict = *as_dictionary(*dict_holder);
    EncryptDict d = read_encrypt_dict(doc, encrypt_dict);
    const Bytes id = document_id(doc);
    auto exempt = exempt_objects(doc, encrypt);
    // A missing /Filter is accepted as Standard; only a different name is refused.
    if (!d.filter.empty() && as_text(d.filter) != "Standard")
        return pdf_fail(PdfError::unsupported_security(
            fmt::format("unsupported security handler: /Filter /{}", utf8_lossy(d.filter))));
    // No password is tried as the empty one, which opens files that set only an owner password.
    const std::string& given = password ? *password : std::string();
    PasswordOutcome outcome;
    if (d.r >= 2 && d.r <= 4) {
        outcome = check_rc4_key_lengths(id, given, d);
    } else if (d.r == 5 || d.r == 6) {
        outcome = check_aes256_passwords(given, password_inputs(d));
    } else {
        return pdf_fail(PdfError::unsupported_security(fmt::format("unsupported security handler: revision {}", d.r)));
    }
    if (const auto* malformed = std::get_if<Malformed>(&outcome))
        return pdf_fail(PdfError::unsupported_security(fmt::format("malformed encryption dictionary: {}", malformed->text)));
    if (auto* match = std::get_if<Match>(&outcome)) {
        install(doc, build_handler(std::move(d), std::move(match->file_key)), encrypt, std::move(exempt));
        return {};
    }
    // Reached only when no password matched. The handler gets an empty key and is installed only
    // if the checks below show that strings and streams can be read without one.
    SecurityHandler keyless = build_handler(std::move(d), {});
    const bool keyless_possible = keyless.dict.v >= 4 && keyless.string_method == CryptMethod::None &&
                                  keyless.stream_method == CryptMethod::None;
    // The error tells the caller whether to ask for a password or to report that the given one was
    // wrong.
    if (!keyless_possible || !only_embedded_files_protected(doc, encrypt_dict))
        return pdf_fail(PdfError::of(password ? PdfError::Kind::WrongPassword : PdfError::Kind::PasswordRequired));
    // A non-empty password that failed is still reported, even though the file could be opened
    // without a key.
    if (password && !password->empty()) return pdf_fail(PdfError::of(PdfError::Kind::WrongPassword));
    install(doc, std::move(keyless), encrypt, std::move(exempt));
    return {};
}

}  // namespace weft
