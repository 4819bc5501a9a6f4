#pragma once
// The PDF value model: plain owned trees, except stream data, which is a window into a shared buffer.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

using ByteSpan = std::span<const std::uint8_t>;
// Immutable bytes shared through an atomic reference count (normally the whole file).
using SharedBuffer = std::shared_ptr<const Bytes>;

struct ObjectId {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    friend bool operator==(const ObjectId&, const ObjectId&) = default;
};
std::string display(ObjectId id);

struct PdfObject;

struct PdfNull {
    friend bool operator==(const PdfNull&, const PdfNull&) = default;
};
struct PdfString {
    Bytes bytes;
    bool is_hex = false;
    friend bool operator==(const PdfString&, const PdfString&) = default;
};
struct PdfName {
    Bytes bytes;
    friend bool operator==(const PdfName&, const PdfName&) = default;
};
using PdfArray = std::vector<PdfObject>;

struct DictionaryEntry;

struct BytesHash {
    std::size_t operator()(const Bytes& key) const;
};

// Entries in insertion order; from the 32nd distinct key on, a hash index answers lookups.
struct PdfDictionary {
    std::vector<DictionaryEntry> entries;
    std::unique_ptr<std::unordered_map<Bytes, std::size_t, BytesHash>> index;

    PdfDictionary();
    PdfDictionary(const PdfDictionary& other);
    PdfDictionary(PdfDictionary&&) noexcept;
    PdfDictionary& operator=(const PdfDictionary& other);
    PdfDictionary& operator=(PdfDictionary&&) noexcept;
    ~PdfDictionary();

    // The value under `key`, or null when absent.
    const PdfObject* get(std::string_view key) const;
};

struct PdfStream {
    PdfDictionary dict;
    SharedBuffer buffer;
    std::uint64_t data_start = 0;
    std::uint64_t data_end = 0;

    // The raw data window; a window outside the buffer reads as empty.
    ByteSpan raw_data() const;
};

// The variant order is the tag order consumers switch on.
using PdfValue = std::variant<PdfNull, bool, std::int64_t, double, PdfString, PdfName, PdfArray, PdfDictionary,
                              PdfStream, ObjectId>;

struct PdfObject {
    PdfValue value;

    PdfObject() = default;
    template <class T>
        requires std::is_constructible_v<PdfValue, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, PdfObject>)
    PdfObject(T&& v) : value(std::forward<T>(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    template <class T>
    T* as() { return std::get_if<T>(&value); }
    bool is_null() const { return std::holds_alternative<PdfNull>(value); }
};

struct DictionaryEntry {
    Bytes key;
    PdfObject value;
};

Bytes to_bytes(std::string_view text);
std::string_view as_text(ByteSpan bytes);

std::optional<std::size_t> dictionary_find(const PdfDictionary& dict, ByteSpan key);
std::optional<std::size_t> dictionary_find(const PdfDictionary& dict, std::string_view key);
void dictionary_insert(PdfDictionary& dict, Bytes key, PdfObject value);
std::optional<PdfObject> dictionary_remove(PdfDictionary& dict, ByteSpan key);
std::optional<PdfObject> dictionary_remove(PdfDictionary& dict, std::string_view key);

// The integer rule: an Integer, or a finite Real without a fraction (saturating); otherwise nothing.
std::optional<std::int64_t> integer_value(const PdfObject& object);
std::optional<std::int64_t> integer_entry(const PdfDictionary& dict, std::string_view key);

// ---- errors ----

struct PdfError {
    enum class Kind {
        NotPdf,
        Syntax,
        MissingObject,
        NotDictionary,
        Decode,
        PasswordRequired,
        WrongPassword,
        UnsupportedSecurity,
        LockPoisoned,
        ReadOnlyDecodeLimit,
    };
    Kind kind = Kind::NotPdf;
    std::string text;          // Syntax, Decode, UnsupportedSecurity
    std::uint64_t offset = 0;  // Syntax
    ObjectId id;               // MissingObject (number only), NotDictionary

    static PdfError of(Kind kind) { return PdfError{kind, {}, 0, {}}; }
    static PdfError syntax(std::string message, std::uint64_t offset) { return {Kind::Syntax, std::move(message), offset, {}}; }
    static PdfError decode(std::string text) { return {Kind::Decode, std::move(text), 0, {}}; }
    static PdfError unsupported_security(std::string text) { return {Kind::UnsupportedSecurity, std::move(text), 0, {}}; }
    static PdfError missing_object(std::uint32_t number) { return {Kind::MissingObject, {}, 0, {number, 0}}; }
    static PdfError not_dictionary(ObjectId id) { return {Kind::NotDictionary, {}, 0, id}; }
};

std::string pdf_error_message(const PdfError& error);

template <class T>
using PdfResult = std::expected<T, PdfError>;

inline std::unexpected<PdfError> pdf_fail(PdfError error) { return std::unexpected(std::move(error)); }

}  // namespace weft
