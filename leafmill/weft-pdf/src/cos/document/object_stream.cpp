/*
 * Loads PDF object streams and parses single objects out of them. A request for a member goes
 * through load_object_stream, which answers from the cache or the remembered failures and
 * otherwise finds the stream, settles its decode parameters, decodes it, reads the header of
 * number and offset pairs and stores the result. The member is then parsed from the decoded bytes
 * at the offset its entry gives. Building may load other objects, so the outcome can depend on the
 * thread's loading state.
 */
#include "cos/document/object_stream.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "cos/document/load_state.hpp"
#include "cos/document/objects.hpp"
#include "cos/document/weighted_cache.hpp"
#include "cos/parser/lexer.hpp"
#include "filters/filter_chain.hpp"

namespace weft {
namespace {

constexpr std::size_t kMaxFailedObjectStreams = 1024;
constexpr std::uint64_t kEntrySlotWeight = 24;

// Parameters outside this list are dropped when a dictionary is rebuilt; JBIG2Globals is handled
// apart because it refers to a stream.
constexpr std::array<std::string_view, 13> kKeptParameters{
    "Predictor", "Colors",   "BitsPerComponent", "Columns",    "EarlyChange",           "K",
    "Rows",      "EndOfLine", "EncodedByteAlign", "EndOfBlock", "BlackIs1", "DamagedRowsBeforeError",
    "ColorTransform"};

PdfError poisoned() { return PdfError::of(PdfError::Kind::LockPoisoned); }

// The stream object, from the index or, failing that, from a search of the file.
PdfResult<PdfStream> stream_object(const PdfDocument& doc, std::uint32_t s) {
    if (const auto loaded = load_object(doc, s); loaded && (*loaded)->as<PdfStream>()) return *(*loaded)->as<PdfStream>();
    const auto entry = xref_lookup(*doc.xref_index, s, doc.bytes());
    // An entry marked free counts as missing, even if a search of the file could still find an old
    // copy.
    if (entry && entry->is_free()) return pdf_fail(PdfError::missing_object(s));
    auto found = search_file_for_object(doc, s);
    if (!found) return pdf_fail(PdfError::missing_object(s));
    // An object found by searching has not been through load_object, so it is decrypted here.
    auto object = decrypt_found_object(doc, std::move(*found));
    if (!object || !object->as<PdfStream>()) return pdf_fail(PdfError::missing_object(s));
    return std::move(*object->as<PdfStream>());
}

// An absent entry, or one that is not an integer, counts as 0.
std::int64_t stream_number_entry(const PdfDictionary& dict, std::string_view key) {
    return integer_entry(dict, key).value_or(0);
}

// The stream with indirect /DecodeParms replaced by resolved, rebuilt parameters.
void resolve_indirect_parms(const PdfDocument& doc, PdfStream& stream) {
    const PdfObject* parms = stream.dict.get("DecodeParms");
    if (!parms) return;
    // One flag for each filter, in filter order, so that parameters can be matched to filters by
    // position.
    std::vector<bool> crypt_flags;
    if (const PdfObject* filter = stream.dict.get("Filter")) {
        const auto is_crypt = [](const PdfObject& o) { return o.as<PdfName>() && as_text(o.as<PdfName>()->bytes) == "Crypt"; };
        if (const auto* array = filter->as<PdfArray>()) {
            for (const auto& element : *array) crypt_flags.push_back(is_crypt(element));
        } else {
            crypt_flags.push_back(is_crypt(*filter));
        }
    }
    // With more filters than the limit, Crypt not counted, the stream keeps its parameters as they
    // are and no references are followed for it.
    if (std::count(crypt_flags.begin(), crypt_flags.end(), false) > static_cast<std::ptrdiff_t>(kMaxFilterSteps)) return;
    // Set by a reference at any level: the entry itself, an array element or a single parameter.
    bool met_reference = parms->as<ObjectId>() != nullptr;
    const SharedObject value = resolve_reference(doc, *parms);
    PdfObject rebuilt;
    if (const auto* array = value->as<PdfArray>()) {
        PdfArray elements;
        const std::size_t count = std::min(crypt_flags.size(), array->size());
        // Crypt filters get a null in their place, so later parameters keep their positions: for
        // the filters Crypt and FlateDecode the result is a null followed by the rebuilt Flate
        // dictionary. Elements beyond the number of filters are dropped.
        for (std::size_t i = 0; i < count; ++i)
            elements.push_back(crypt_flags[i] ? PdfObject{} : sanitize_decode_parms(doc, (*array)[i], met_reference));
        rebuilt = PdfObject(std::move(elements));
    } else {
        rebuilt = sanitize_decode_parms(doc, *value, met_reference);
    }
    // Parameters that held no reference stay exactly as written, and the rebuilt copy is
    // discarded.
    if (met_reference) dictionary_insert(stream.dict, to_bytes("DecodeParms"), std::move(rebuilt));
}

// `count` must be bounded and not negative, since it sizes the reservation; the caller clamps it.
// Offsets in the result are already moved by `first`, so they count from the start of the decoded
// data.
std::vector<ObjectStreamEntry> read_header(ByteSpan data, std::int64_t count, std::int64_t first) {
    std::vector<ObjectStreamEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    Lexer lx{data, 0, 0};
    for (std::int64_t i = 0; i < count; ++i) {
        // Reset before each number, so that nothing counted for earlier pairs carries over.
        lx.object_count = 0;
        const auto number = parse_object(lx, 0);
        // The header ends at the first thing that is not an integer; the pairs read so far are
        // kept.
        if (!number || !number->as<std::int64_t>()) break;
        lx.object_count = 0;
        const auto offset = parse_object(lx, 0);
        if (!offset || !offset->as<std::int64_t>()) break;
        const std::int64_t n = *number->as<std::int64_t>();
        const std::int64_t o = *offset->as<std::int64_t>();
        ObjectStreamEntry entry;
        std::int64_t position = 0;
        // With `first` at 20 and 30 bytes of data, an offset of 5 gives position 25 and is valid,
        // while 15 gives 35 and is not.
        entry.valid = n >= 0 && n <= 0xFFFFFFFFLL && o >= 0 && !__builtin_add_overflow(o, first, &position) &&
                      static_cast<std::uint64_t>(position) < data.size();
        if (entry.valid) {
            entry.number = static_cast<std::uint32_t>(n);
            entry.offset = static_cast<std::uint64_t>(position);
        }
        // Invalid pairs are stored too, because cross-reference entries address members by their
        // index in the header.
        entries.push_back(entry);
    }
    return entries;
}

// The caller gets its own reference to the stream, so the result stays usable whatever the cache
// does with the slot.
PdfResult<std::shared_ptr<const ObjectStream>> store_stream(const PdfDocument& doc, std::uint32_t s,
                                                            std::shared_ptr<const ObjectStream> stream,
                                                            std::uint64_t weight) {
    ObjectStreamCache& cache = *doc.object_stream_cache;
    if (!store_weighted(cache.mutex, cache.streams, cache.total_weight, s, ObjectStreamCache::Slot{stream, weight},
                        kMaxCachedObjectStreams, kMaxObjectStreamWeight))
        return pdf_fail(poisoned());
    return stream;
}

// A build failure that does not depend on this thread's loading stack.
void remember_failure(const PdfDocument& doc, std::uint32_t s, const PdfError& error) {
    FailedObjectStreams& failed = *doc.failed_object_streams;
    auto guard = failed.mutex.lock();
    // A poisoned lock only means that the failure is not remembered; the caller still reports it.
    if (!guard) return;
    // The record is emptied as a whole when full, which costs no more than decoding those streams
    // once more.
    if (failed.errors.size() >= kMaxFailedObjectStreams) failed.errors.clear();
    failed.errors.insert_or_assign(s, error);
}

PdfResult<std::shared_ptr<const ObjectStream>> build_object_stream(const PdfDocument& doc, std::uint32_t s) {
    auto stream = stream_object(doc, s);
    if (!stream) return pdf_fail(stream.error());
    // A missing or negative N gives a stream without members, not an error.
    const std::int64_t count = std::clamp<std::int64_t>(stream_number_entry(stream->dict, "N"), 0, kMaxObjectStreamPairs);
    const std::int64_t first = std::max<std::int64_t>(stream_number_entry(stream->dict, "First"), 0);
    // Must stand before the draw below: as the outermost operation it resets the budget, and when
    // nested it shares the outer one's. Once the budget is spent, the stream is decoded with its
    // parameters unresolved.
    const LoadOperation operation;
    if (draw_param_budget()) resolve_indirect_parms(doc, *stream);
    auto decoded = decode_stream_data(*stream, doc.decode_limit);
    if (!decoded) return pdf_fail(decoded.error());
    auto built = std::make_shared<ObjectStream>();
    built->entries = read_header(*decoded, count, first);
    std::uint64_t weight = 0;
    // 1000 decoded bytes and a count of 10 weigh 1240. The clamped N is charged, even if fewer
    // pairs were read, and an overflow becomes the largest weight. The size is taken here because
    // the next statement moves the bytes away.
    if (__builtin_add_overflow(decoded->size(), kEntrySlotWeight * static_cast<std::uint64_t>(count), &weight)) weight = UINT64_MAX;
    built->data = std::make_shared<const Bytes>(std::move(*decoded));
    return store_stream(doc, s, std::move(built), weight);
}

}  // namespace

// Anything that does not resolve to a dictionary becomes null. `met_reference` is only ever
// raised, so one flag can gather the answer over several calls.
PdfObject sanitize_decode_parms(const PdfDocument& doc, const PdfObject& value, bool& met_reference) {
    met_reference |= value.as<ObjectId>() != nullptr;
    const SharedObject resolved = resolve_reference(doc, value);
    const auto* dict = resolved->as<PdfDictionary>();
    if (!dict) return PdfObject{};
    PdfDictionary kept;
    for (const auto key : kKeptParameters) {
        const PdfObject* entry = dict->get(key);
        if (!entry) continue;
        met_reference |= entry->as<ObjectId>() != nullptr;
        const SharedObject v = resolve_reference(doc, *entry);
        // Only booleans and numbers pass, so the rebuilt dictionary holds no further references
        // from these keys.
        if (v->as<bool>() || v->as<std::int64_t>() || v->as<double>()) dictionary_insert(kept, to_bytes(key), *v);
    }
    // Kept as a reference, not resolved, and not counted in `met_reference`: on its own it gives
    // no reason to replace the parameters.
    if (const PdfObject* globals = dict->get("JBIG2Globals"); globals && globals->as<ObjectId>())
        dictionary_insert(kept, to_bytes("JBIG2Globals"), *globals);
    return PdfObject(std::move(kept));
}

PdfResult<std::shared_ptr<const ObjectStream>> load_object_stream(const PdfDocument& doc, std::uint32_t s) {
    {
        // The guard ends with this block, before the build, which may load other objects and come
        // back to this cache. Two threads can therefore build the same stream at once, and each
        // stores its result.
        auto guard = doc.object_stream_cache->mutex.lock();
        if (!guard) return pdf_fail(poisoned());
        if (const auto hit = doc.object_stream_cache->streams.find(s); hit != doc.object_stream_cache->streams.end())
            return hit->second.stream;
    }
    {
        auto guard = doc.failed_object_streams->mutex.lock();
        if (guard) {
            if (const auto failed = doc.failed_object_streams->errors.find(s); failed != doc.failed_object_streams->errors.end())
                return pdf_fail(failed->second);
        }
    }
    const std::uint64_t refusals_before = load_state().cycle_refusals;
    auto built = build_object_stream(doc, s);
    // A failure is remembered only if no load was refused as a cycle during the build. Otherwise
    // another thread, or this one with a different stack, might succeed. A poisoned lock says
    // nothing about the stream itself and is left out as well.
    if (!built && built.error().kind != PdfError::Kind::LockPoisoned && load_state().cycle_refusals == refusals_before)
        remember_failure(doc, s, built.error());
    return built;
}

PdfResult<PdfObject> read_compressed_object(const PdfDocument& doc, std::uint32_t number, std::uint32_t stream_number,
                                            std::uint32_t index) {
    const auto stream = load_object_stream(doc, stream_number);
    if (!stream) return pdf_fail(stream.error());
    const auto& entries = (*stream)->entries;
    const ObjectStreamEntry* chosen = nullptr;
    // The index is trusted only when its entry carries the wanted number. If index 2 holds object
    // 14 and 12 is asked for, the first valid entry for 12 is used instead.
    if (index < entries.size() && entries[index].valid && entries[index].number == number) {
        chosen = &entries[index];
    } else {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const ObjectStreamEntry& e) { return e.valid && e.number == number; });
        if (found != entries.end()) chosen = &*found;
    }
    if (!chosen) return pdf_fail(PdfError::missing_object(number));
    // The span borrows bytes owned by `stream`, which lives until the parse has finished.
    const ByteSpan data = *(*stream)->data;
    Lexer lx{data, std::min<std::uint64_t>(chosen->offset, data.size()), 0};
    return parse_object(lx, 0);
}

}  // namespace weft
