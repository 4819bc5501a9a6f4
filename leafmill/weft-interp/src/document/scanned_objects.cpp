/*
 * Reads a file's objects without its cross-reference data. The constructor scans every byte for
 * object headers and trailers, then opens the object streams it found to index their members.
 * After that, load parses objects on demand and caches them, and catalog picks the document root
 * from what the scan noted. The mutex guards only the two caches; the indexes are filled during
 * construction.
 */
#include "document/scanned_objects.hpp"

#include <cstring>

#include "cos/parser/lexer.hpp"
#include "filters/filter_chain.hpp"

namespace weft {
namespace {

// The object number of an "N G obj" header that starts at `pos`, if one does.
std::optional<std::uint32_t> header_at(ByteSpan data, std::uint64_t pos) {
    // A number glued to the text before it, as in "x12 0 obj", is no header.
    if (pos > 0 && !is_pdf_terminator(data[pos - 1])) return std::nullopt;
    Lexer lexer{data, pos, 0};
    const auto number = parse_unsigned_decimal(read_token(lexer));
    skip_whitespace_and_comments(lexer);
    const auto generation = parse_unsigned_decimal(read_token(lexer));
    if (!number || !generation || *number > 0xFFFFFFFFULL || !expect_keyword(lexer, "obj")) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// Only a root given by reference is noted. The encrypted flag, once set, stays set.
void note_trailer(const PdfDictionary& dict, std::vector<ObjectId>& roots, bool& encrypted) {
    if (const auto* root = dict.get("Root"); root && root->as<ObjectId>()) roots.push_back(*root->as<ObjectId>());
    if (dict.get("Encrypt")) encrypted = true;
}

}  // namespace

ScannedObjects::ScannedObjects(SharedBuffer bytes, std::uint64_t decode_limit) : bytes_(std::move(bytes)), decode_limit_(decode_limit) {
    const ByteSpan data = *bytes_;
    for (std::uint64_t pos = 0; pos < data.size(); ++pos) {
        // Only the first digit of a run is tried: "12 0 obj" is tested at 1 but not at 2, which
        // would otherwise index a false object 2.
        if (is_digit(data[pos]) && (pos == 0 || !is_digit(data[pos - 1]))) {
            // A later header replaces an earlier one, which suits files whose updates are appended
            // at the end.
            if (const auto number = header_at(data, pos)) offsets_[*number] = pos;
        } else if (data[pos] == 't' && keyword_at(data, pos, "trailer") && (pos == 0 || is_pdf_terminator(data[pos - 1]))) {
            Lexer lexer{data, pos + 7, 0};
            if (auto trailer = parse_object(lexer, 0); trailer && trailer->as<PdfDictionary>())
                note_trailer(*trailer->as<PdfDictionary>(), roots_, encrypted_);
        }
    }
    // Must come after the scan, since it loads objects through the finished offsets_.
    index_object_streams();
}

void ScannedObjects::index_object_streams() {
    for (const auto& [number, offset] : offsets_) {
        const auto object = load({number, 0});
        const auto* stream = object ? object->as<PdfStream>() : nullptr;
        if (!stream) continue;
        const auto type = name_text(stream->dict.get("Type"));
        // These roots land behind those of the scanned trailers, in object-number order. catalog
        // reads the list from its end, so it tries them first.
        if (type == "XRef") note_trailer(stream->dict, roots_, encrypted_);
        if (type != "ObjStm") continue;
        auto data = decode_stream_data(*stream, decode_limit_);
        const auto count = integer_entry(stream->dict, "N");
        if (!data || !count || *count <= 0) continue;
        Lexer lexer{*data, 0, 0};
        // The cap bounds the work whatever /N claims. When two streams hold the same object
        // number, emplace keeps the one from the lower-numbered stream.
        for (std::int64_t i = 0; i < *count && i < 1000000; ++i) {
            skip_whitespace_and_comments(lexer);
            const auto member = parse_unsigned_decimal(read_token(lexer));
            skip_whitespace_and_comments(lexer);
            const auto member_offset = parse_unsigned_decimal(read_token(lexer));
            // The header is a flat run of number pairs, so after one bad token the rest can no
            // longer be paired up.
            if (!member || !member_offset || *member > 0xFFFFFFFFULL) break;
            // Objects found by their own headers win over object-stream members.
            if (!offsets_.contains(static_cast<std::uint32_t>(*member)))
                members_.emplace(static_cast<std::uint32_t>(*member), Member{number, static_cast<std::uint32_t>(i)});
        }
    }
}

ObjectRef ScannedObjects::load_member(const Member& member) const {
    const auto container = load({member.stream, 0});
    const auto* stream = container ? container->as<PdfStream>() : nullptr;
    if (!stream) return nullptr;
    const auto data = decoded_object_stream(member.stream, *stream);
    const auto first = integer_entry(stream->dict, "First");
    if (!data || !first || *first < 0) return nullptr;
    Lexer lexer{*data, 0, 0};
    std::optional<std::uint64_t> offset;
    // Runs up to and including the member's index, because the offset wanted is the one read last.
    // For the header "7 0 9 15", index 1 gives 15.
    for (std::uint32_t i = 0; i <= member.index; ++i) {
        skip_whitespace_and_comments(lexer);
        read_token(lexer);
        skip_whitespace_and_comments(lexer);
        offset = parse_unsigned_decimal(read_token(lexer));
        if (!offset) return nullptr;
    }
    // Offsets count from /First: with First 20 and offset 15, parsing starts at byte 35.
    Lexer object_lexer{*data, static_cast<std::uint64_t>(*first) + *offset, 0};
    if (object_lexer.pos >= data->size()) return nullptr;
    auto value = parse_object(object_lexer, 0);
    return value ? std::make_shared<const PdfObject>(std::move(*value)) : nullptr;
}

std::shared_ptr<const Bytes> ScannedObjects::decoded_object_stream(std::uint32_t number, const PdfStream& stream) const {
    {
        std::lock_guard guard(lock_);
        if (const auto found = decoded_streams_.find(number); found != decoded_streams_.end()) return found->second;
    }
    // Decoded without the lock, so two threads may do the same work and the later result is
    // stored. A failed decode is stored as null and not tried again.
    auto data = decode_stream_data(stream, decode_limit_);
    auto shared = data ? std::make_shared<const Bytes>(std::move(*data)) : nullptr;
    std::lock_guard guard(lock_);
    decoded_streams_[number] = shared;
    return shared;
}

// Looks up by number alone; the generation asked for is ignored.
ObjectRef ScannedObjects::load(ObjectId id) const {
    // Lengths that refer to objects whose lengths refer back stop here.
    thread_local int depth = 0;
    // Nine loads can nest on a thread, and the tenth gives null without caching it. The count is
    // shared by all instances on that thread.
    if (depth > 8) return nullptr;
    struct Nest {
        Nest() { ++depth; }
        ~Nest() { --depth; }
    } nest;
    {
        // Released before parsing, because a length reference or a containing stream calls load
        // again and std::mutex cannot be locked twice by one thread.
        std::lock_guard guard(lock_);
        if (const auto found = cache_.find(id.number); found != cache_.end()) return found->second;
    }
    ObjectRef result;
    if (const auto found = offsets_.find(id.number); found != offsets_.end()) {
        const LengthResolver length = [this](std::uint32_t number, std::uint16_t generation) -> std::optional<std::int64_t> {
            const auto value = load({number, generation});
            return value ? integer_value(*value) : std::nullopt;
        };
        auto parsed = parse_indirect_object(*bytes_, bytes_, found->second, length, &endstream_);
        if (parsed) result = std::make_shared<const PdfObject>(std::move(parsed->object));
    } else if (const auto member = members_.find(id.number); member != members_.end()) {
        result = load_member(member->second);
    }
    std::lock_guard guard(lock_);
    // Null is cached too, so an object that is absent or fails to parse is not searched for again.
    cache_[id.number] = result;
    return result;
}

ObjectRef ScannedObjects::catalog() const {
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it)
        if (const auto root = load(*it); dictionary_of(root.get())) return root;
    ObjectRef found;
    // Visits objects in ascending number, so the highest-numbered catalog wins. Members of object
    // streams are not searched here.
    for (const auto& [number, offset] : offsets_)
        if (const auto object = load({number, 0}); is_name(dictionary_of(object.get()) ? dictionary_of(object.get())->get("Type") : nullptr, "Catalog"))
            found = object;
    return found;
}

}  // namespace weft
