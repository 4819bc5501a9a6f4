/*
 * Backs the PDF value tree: dictionaries that keep insertion order, windows onto shared stream
 * bytes, integer reading and error texts. A dictionary starts as a plain list searched from front
 * to back, and once it grows, a hash map from key to list position takes over. Insert and remove
 * go through the same lookup and must keep list and map in step, since a lookup asks the map alone
 * as soon as it exists. Code that edits the entries directly has to do the same.
 */
#include "cos/object.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <fmt/format.h>

namespace weft {
namespace {

// A per-process random key, so crafted key sets cannot force collisions in the index.
std::size_t hash_seed() {
    // Drawn once and then fixed, because a map could not find its keys again if the seed changed
    // between calls.
    static const std::size_t seed = [] {
        std::random_device device;
        return (static_cast<std::size_t>(device()) << 32) ^ device();
    }();
    return seed;
}

bool same_key(const Bytes& key, ByteSpan other) {
    // The empty check keeps memcmp away from the null pointer an empty vector may hand out.
    return key.size() == other.size() && (key.empty() || std::memcmp(key.data(), other.data(), key.size()) == 0);
}

}  // namespace

std::string display(ObjectId id) { return fmt::format("{} {} R", id.number, id.generation); }

std::size_t BytesHash::operator()(const Bytes& key) const {
    // FNV-1a over the seeded state, then a final mix.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ hash_seed();
    for (const auto b : key) h = (h ^ b) * 0x100000001b3ULL;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

PdfDictionary::PdfDictionary() = default;
PdfDictionary::PdfDictionary(PdfDictionary&&) noexcept = default;
PdfDictionary& PdfDictionary::operator=(PdfDictionary&&) noexcept = default;
PdfDictionary::~PdfDictionary() = default;

// The map holds positions, not pointers, so a plain copy of it fits the copied list.
PdfDictionary::PdfDictionary(const PdfDictionary& other)
    : entries(other.entries),
      index(other.index ? std::make_unique<std::unordered_map<Bytes, std::size_t, BytesHash>>(*other.index) : nullptr) {}

PdfDictionary& PdfDictionary::operator=(const PdfDictionary& other) {
    // Copies into a temporary and moves that in, so a copy that throws leaves this dictionary as
    // it was.
    if (this != &other) *this = PdfDictionary(other);
    return *this;
}

const PdfObject* PdfDictionary::get(std::string_view key) const {
    const auto pos = dictionary_find(*this, key);
    return pos ? &entries[*pos].value : nullptr;
}

ByteSpan PdfStream::raw_data() const {
    // A reversed window is rejected here, as the subtraction below would wrap around.
    if (!buffer || data_end < data_start || data_end > buffer->size()) return {};
    return ByteSpan(buffer->data() + data_start, data_end - data_start);
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string_view as_text(ByteSpan bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<std::size_t> dictionary_find(const PdfDictionary& dict, ByteSpan key) {
    if (dict.index) {
        const auto found = dict.index->find(Bytes(key.begin(), key.end()));
        if (found == dict.index->end()) return std::nullopt;
        return found->second;
    }
    for (std::size_t i = 0; i < dict.entries.size(); ++i)
        if (same_key(dict.entries[i].key, key)) return i;
    return std::nullopt;
}

std::optional<std::size_t> dictionary_find(const PdfDictionary& dict, std::string_view key) {
    return dictionary_find(dict, ByteSpan(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

void dictionary_insert(PdfDictionary& dict, Bytes key, PdfObject value) {
    // A repeated key keeps its place in the list and only takes the new value, so the map needs no
    // change.
    if (const auto pos = dictionary_find(dict, key)) {
        dict.entries[*pos].value = std::move(value);
        return;
    }
    const std::size_t position = dict.entries.size();
    // With 31 entries present and a 32nd key arriving, the map is built from positions 0 to 30;
    // the new key joins it as position 31 just below.
    if (!dict.index && position > 30) {
        dict.index = std::make_unique<std::unordered_map<Bytes, std::size_t, BytesHash>>();
        dict.index->reserve(position + 1);
        for (std::size_t i = 0; i < position; ++i) dict.index->emplace(dict.entries[i].key, i);
    }
    // The map copies the key before push_back moves it away.
    if (dict.index) dict.index->emplace(key, position);
    dict.entries.push_back(DictionaryEntry{std::move(key), std::move(value)});
}

std::optional<PdfObject> dictionary_remove(PdfDictionary& dict, ByteSpan key) {
    const auto pos = dictionary_find(dict, key);
    if (!pos) return std::nullopt;
    // The map entry must go while the list still holds the key. Later positions then drop by one
    // to match the erase below: after removing position 3, a key at 10 is found at 9.
    if (dict.index) {
        dict.index->erase(dict.entries[*pos].key);
        for (auto& [k, position] : *dict.index)
            if (position > *pos) --position;
    }
    PdfObject removed = std::move(dict.entries[*pos].value);
    dict.entries.erase(dict.entries.begin() + static_cast<std::ptrdiff_t>(*pos));
    return removed;
}

std::optional<PdfObject> dictionary_remove(PdfDictionary& dict, std::string_view key) {
    return dictionary_remove(dict, ByteSpan(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

std::optional<std::int64_t> integer_value(const PdfObject& object) {
    if (const auto* i = object.as<std::int64_t>()) return *i;
    const auto* r = object.as<double>();
    if (!r || !std::isfinite(*r) || std::trunc(*r) != *r) return std::nullopt;
    // The literal rounds up to 2^63 as a double, the first value the cast could not hold, so
    // everything from there on saturates.
    if (*r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (*r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*r);
}

std::optional<std::int64_t> integer_entry(const PdfDictionary& dict, std::string_view key) {
    const auto* value = dict.get(key);
    return value ? integer_value(*value) : std::nullopt;
}

std::string pdf_error_message(const PdfError& error) {
    using K = PdfError::Kind;
    switch (error.kind) {
        case K::NotPdf: return "not a PDF file (no %PDF- header)";
        case K::Syntax: return fmt::format("syntax error at byte {}: {}", error.offset, error.text);
        case K::MissingObject: return fmt::format("object {} is missing", error.id.number);
        case K::NotDictionary: return fmt::format("object {} is not a dictionary", display(error.id));
        case K::Decode: return fmt::format("stream data could not be decoded: {}", error.text);
        case K::PasswordRequired: return "the document is protected by a password";
        case K::WrongPassword: return "the password is incorrect";
        case K::UnsupportedSecurity: return fmt::format("unsupported security: {}", error.text);
        case K::LockPoisoned: return "internal lock poisoned";
        case K::ReadOnlyDecodeLimit: return "this document was opened read-only with a decode limit and cannot be saved";
    }
    return {};
}

}  // namespace weft
