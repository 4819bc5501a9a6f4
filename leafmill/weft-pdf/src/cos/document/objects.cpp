/*
 * Loads indirect objects by number and shares the results through a weighted cache. A load
 * consults the cache, refuses numbers already on this thread's loading stack, looks up the place
 * in the cross-reference index, then parses the object at its offset or takes it from an object
 * stream. An offset that misses is retried with the header shift, then through the scanned headers
 * and a search of the whole file. Parsing a stream may need a length held in another object, so
 * loads nest; LoadState carries the stack, the remembered lengths and the search budget that bound
 * the nesting.
 */
#include "cos/document/objects.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "cos/document/load_state.hpp"
#include "cos/document/object_stream.hpp"
#include "cos/document/repair.hpp"
#include "cos/document/weighted_cache.hpp"
#include "cos/parser/lexer.hpp"
#include "crypt/security_handler.hpp"

namespace weft {
namespace {

constexpr std::uint64_t kMaxWeight = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kBaseWeight = 56;

// Saturates at kMaxWeight, so a huge sum cannot wrap round to a small weight.
std::uint64_t add_weight(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kMaxWeight : sum;
}

PdfError cycle_error(std::uint32_t number) {
    return PdfError::syntax(fmt::format("reference cycle while loading object {}", number), 0);
}

// An entry costs its key length plus 96 plus the weight of its value: a dictionary holding only
// Size with an integer weighs 56 + (4 + 96 + 56) = 212.
std::uint64_t dictionary_weight(const PdfDictionary& dict, const SharedBuffer& buffer, std::uint32_t depth) {
    std::uint64_t weight = kBaseWeight;
    for (const auto& entry : dict.entries)
        weight = add_weight(weight, add_weight(entry.key.size() + 96, object_weight(entry.value, buffer, depth + 1)));
    return weight;
}

// Reads the object at `offset`; nothing unless its header carries `number`.
std::optional<IndirectObject> parse_at(const PdfDocument& doc, std::uint32_t number, std::uint64_t offset,
                                       const LengthResolver& resolver) {
    auto parsed = parse_indirect_object(doc.bytes(), doc.buffer, offset, resolver, doc.endstream_index.get());
    // Another number means the offset leads to a different object, which counts as a miss so that
    // the caller tries the next place. The generation is not compared here.
    if (!parsed || parsed->number != number) return std::nullopt;
    return std::move(*parsed);
}

std::optional<IndirectObject> find_in_use_object(const PdfDocument& doc, std::uint32_t number, std::uint64_t offset) {
    const LengthResolver resolver = [&doc](std::uint32_t n, std::uint16_t g) { return resolve_length(doc, n, g); };
    if (auto found = parse_at(doc, number, offset, resolver)) return found;
    // Offsets may be counted from the %PDF- header: with 20 bytes of leading data, an entry saying
    // 500 is retried at 520. An overflowing sum becomes the largest offset instead of wrapping to
    // a low one.
    if (doc.header_offset != 0) {
        std::uint64_t shifted = 0;
        if (__builtin_add_overflow(offset, doc.header_offset, &shifted)) shifted = std::numeric_limits<std::uint64_t>::max();
        if (auto found = parse_at(doc, number, shifted, resolver)) return found;
    }
    if (const auto scanned = doc.scanned_header_map->find(number); scanned != doc.scanned_header_map->end()) {
        if (auto found = parse_at(doc, number, scanned->second.offset, resolver)) return found;
    }
    return search_file_for_object(doc, number);
}

PdfResult<PdfObject> read_in_use(const PdfDocument& doc, std::uint32_t number, std::uint64_t offset) {
    auto found = find_in_use_object(doc, number, offset);
    if (!found) return pdf_fail(PdfError::missing_object(number));
    return decrypt_found_object(doc, std::move(*found));
}

bool is_poisoned(const LoadResult& result) {
    return !result && result.error().kind == PdfError::Kind::LockPoisoned;
}

// Failures are cached too, at weight 0, so a broken object is not parsed anew while its entry
// lasts. load_object takes a false return as a poisoned lock.
bool store(const PdfDocument& doc, std::uint32_t number, const LoadResult& result) {
    ObjectCache& cache = *doc.object_cache;
    const std::uint64_t weight = result ? object_weight(**result, doc.buffer) : 0;
    return store_weighted(cache.mutex, cache.entries, cache.total_weight, number, CacheEntry{result, weight},
                          kMaxCachedObjects, kMaxCacheWeight);
}

// Pops the load of `number` off this thread's stack when it ends.
class StackFrame {
public:
    explicit StackFrame(std::uint32_t number) { load_state().loading_stack.push_back(number); }
    ~StackFrame() {
        LoadState& state = load_state();
        state.loading_stack.pop_back();
        // Remembered lengths live only as long as the outermost load on this thread.
        if (state.loading_stack.empty()) state.length_cache.clear();
    }
    // A copy would pop the stack a second time.
    StackFrame(const StackFrame&) = delete;
    StackFrame& operator=(const StackFrame&) = delete;
};

}  // namespace

SharedObject shared_null() { return std::make_shared<const PdfObject>(); }

std::uint64_t object_weight(const PdfObject& object, const SharedBuffer& document_buffer, std::uint32_t depth) {
    // This limit also ends the recursion on deeply nested arrays and dictionaries.
    if (depth > 256) return kMaxWeight;
    if (const auto* s = object.as<PdfString>()) return add_weight(kBaseWeight, s->bytes.size());
    if (const auto* n = object.as<PdfName>()) return add_weight(kBaseWeight, n->bytes.size());
    if (const auto* a = object.as<PdfArray>()) {
        std::uint64_t weight = kBaseWeight;
        for (const auto& element : *a) weight = add_weight(weight, object_weight(element, document_buffer, depth + 1));
        return weight;
    }
    if (const auto* d = object.as<PdfDictionary>()) return dictionary_weight(*d, document_buffer, depth);
    if (const auto* s = object.as<PdfStream>()) {
        std::uint64_t weight = dictionary_weight(s->dict, document_buffer, depth);
        // Data inside the document's own buffer adds nothing, as the document holds that buffer
        // anyway. For a separate buffer the range is checked first, so the subtraction cannot
        // wrap.
        if (s->buffer != document_buffer && s->buffer && s->data_start <= s->data_end && s->data_end <= s->buffer->size())
            weight = add_weight(weight, s->data_end - s->data_start);
        return weight;
    }
    return kBaseWeight;
}

PdfResult<PdfObject> decrypt_found_object(const PdfDocument& doc, IndirectObject found) {
    // The encryption dictionary is itself stored unencrypted; passing it through the handler would
    // garble its strings.
    const bool exempt = (doc.encrypt_object && *doc.encrypt_object == found.number) ||
                        doc.exempt_objects->contains(found.number);
    if (!doc.security_handler || exempt) return std::move(found.object);
    return decrypt_object(doc, *doc.security_handler, std::move(found.object), found.number, found.generation);
}

LoadResult load_object(const PdfDocument& doc, std::uint32_t number) {
    {
        // The lock covers only this block. The parsing below can re-enter load_object on the same
        // thread, which would then lock a mutex it already holds.
        auto guard = doc.object_cache->mutex.lock();
        if (!guard) return pdf_fail(PdfError::of(PdfError::Kind::LockPoisoned));
        if (const auto hit = doc.object_cache->entries.find(number); hit != doc.object_cache->entries.end())
            return hit->second.result;
    }
    LoadState& state = load_state();
    // If the length of stream 5 refers to object 5, the nested load finds 5 on the stack and is
    // refused here. Too deep a nesting gets the same error. The refusal itself is returned without
    // being cached.
    if (state.loading_stack.size() >= kMaxNestedLoads ||
        std::find(state.loading_stack.begin(), state.loading_stack.end(), number) != state.loading_stack.end()) {
        ++state.cycle_refusals;
        return pdf_fail(cycle_error(number));
    }
    const StackFrame frame(number);
    const LoadOperation operation;
    const auto entry = xref_lookup(*doc.xref_index, number, doc.bytes());
    // A free or unlisted number takes neither branch below, stays Null and is cached as a success.
    PdfResult<PdfObject> object = PdfObject{};
    if (entry && entry->is_in_use()) {
        object = read_in_use(doc, number, entry->offset);
    } else if (entry && entry->is_compressed()) {
        object = read_compressed_object(doc, number, entry->stream_object(), entry->index_in_stream());
    }
    LoadResult result = object ? LoadResult(std::make_shared<const PdfObject>(std::move(*object)))
                               : LoadResult(std::unexpected(std::move(object.error())));
    // A poisoned lock says nothing about the object, so that error is not kept as its result.
    if (!is_poisoned(result) && !store(doc, number, result)) return pdf_fail(PdfError::of(PdfError::Kind::LockPoisoned));
    return result;
}

LoadResult load_object_checked(const PdfDocument& doc, std::uint32_t number, std::uint16_t generation) {
    const auto entry = xref_lookup(*doc.xref_index, number, doc.bytes());
    if (!entry || entry->is_free()) return shared_null();
    // Members of object streams have generation 0 by definition.
    if (entry->is_compressed()) return generation == 0 ? load_object(doc, number) : shared_null();
    if (entry->generation == generation) return load_object(doc, number);
    // Index and reference disagree, so the header in the file decides: with 0 in the index, a
    // reference to 7 2 loads only if the header near the offset gives generation 2.
    const auto header = object_header_near(doc.bytes(), number, entry->offset, doc.header_offset);
    return header && *header == generation ? load_object(doc, number) : shared_null();
}

SharedObject resolve_reference(const PdfDocument& doc, const PdfObject& object) {
    const auto* ref = object.as<ObjectId>();
    if (!ref) return std::make_shared<const PdfObject>(object);
    SharedObject current;
    ObjectId id = *ref;
    // Objects that are nothing but references to each other do not nest loads, so the cycle check
    // in load_object misses them and this count stops the loop. The last object loaded is then
    // returned, still a reference.
    for (std::size_t hops = 0; hops <= kMaxNestedLoads; ++hops) {
        const auto loaded = load_object_checked(doc, id.number, id.generation);
        current = loaded ? *loaded : shared_null();
        const auto* next = current->as<ObjectId>();
        if (!next) return current;
        id = *next;
    }
    return current;
}

std::optional<std::int64_t> resolve_length(const PdfDocument& doc, std::uint32_t number, std::uint16_t generation) {
    LoadState& state = load_state();
    const LengthKey key{number, generation};
    // The length cache is used only inside a load, because the end of the outermost StackFrame is
    // what empties it. Unresolvable lengths are remembered as well.
    if (!state.loading_stack.empty()) {
        if (const auto cached = state.length_cache.find(key); cached != state.length_cache.end()) return cached->second;
    }
    const auto loaded = load_object_checked(doc, number, generation);
    std::optional<std::int64_t> value;
    if (loaded) value = integer_value(**loaded);
    LoadState& after = load_state();
    if (!after.loading_stack.empty()) after.length_cache[key] = value;
    return value;
}

std::optional<std::int64_t> resolve_length_in_search(const PdfDocument& doc, std::uint32_t number, std::uint16_t generation) {
    LoadState& state = load_state();
    // The budget spans an outermost search with all searches nested in it, which caps the loads
    // that false headers with indirect lengths can set off.
    if (state.search_length_budget_used >= kMaxSearchLengths) return std::nullopt;
    ++state.search_length_budget_used;
    return resolve_length(doc, number, generation);
}

std::optional<IndirectObject> search_file_for_object(const PdfDocument& doc, std::uint32_t number) {
    NotFoundNumbers& not_found = *doc.not_found_numbers;
    // The guard ends with this statement, so a nested search can take the mutex. A poisoned lock
    // merely skips the shortcut.
    if (auto guard = not_found.mutex.lock(); guard && not_found.numbers.contains(number)) return std::nullopt;
    LoadState& state = load_state();
    if (state.search_depth == 0) state.search_length_budget_used = 0;
    if (state.search_depth < std::numeric_limits<std::uint32_t>::max()) ++state.search_depth;

    HeaderPositions& index = *doc.header_positions;
    std::call_once(index.built, [&] { index.positions = index_header_positions(doc.bytes()); });
    const LengthResolver resolver = [&doc](std::uint32_t n, std::uint16_t g) { return resolve_length_in_search(doc, n, g); };
    // Each hit that parses replaces the one before, so a broken later copy leaves the earlier
    // candidate in place.
    std::optional<IndirectObject> candidate;
    if (const auto hits = index.positions.find(number); hits != index.positions.end())
        for (const auto hit : hits->second)
            if (auto found = parse_at(doc, number, hit, resolver)) candidate = std::move(found);
    if (!candidate) {
        if (auto guard = not_found.mutex.lock()) not_found.numbers.insert(number);
    }
    LoadState& after = load_state();
    if (after.search_depth > 0) --after.search_depth;
    return candidate;
}

}  // namespace weft
