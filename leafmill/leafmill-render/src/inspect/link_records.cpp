/*
 * Turns one link annotation into a record: it finds the target first, then the quads, and stores
 * nothing when there is no target. Two allowances shrink along the way, the inspection's text
 * budget and a separate one for JavaScript sources held in the LinkWalk. The same LinkWalk must be
 * handed to all links of a document, since it also remembers decoded streams, failed streams and
 * quad arrays that were too costly.
 */
#include "inspect/link_records.hpp"

#include "inspect/link_geometry.hpp"
#include "inspect/stream_decode.hpp"
#include "inspect/text_values.hpp"
#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

// Charged to the text budget for each quad kept, so three quads cost 96.
constexpr std::uint64_t kQuadCost = 32;

// Streams are recognised by address, so the stream objects must stay in place as long as the
// LinkWalk is used. Failures are remembered as well, which spares a second decode of a stream that
// several links share.
std::optional<std::string> stream_source(const ObjectSource& source, const CompatStream& stream, LinkWalk& walk) {
    if (walk.failed_streams.contains(&stream)) return std::nullopt;
    if (const auto found = walk.stream_sources.find(&stream); found != walk.stream_sources.end()) return found->second;
    const auto bytes = decode_compat_stream(source, stream, kMaxJavaScriptDecodeBytes);
    if (!bytes) {
        walk.failed_streams.insert(&stream);
        return std::nullopt;
    }
    std::string text = decode_text_bytes(*bytes);
    walk.stream_sources.emplace(&stream, text);
    return text;
}

// The action's source, charged to the document's JavaScript allowance on every use.
std::optional<std::string> javascript_source(const PageLookup& context, const CompatDictionary& action, LinkWalk& walk) {
    if (walk.javascript_budget == 0) return std::nullopt;
    const auto* js = read_entry(context, action, "JS");
    std::optional<std::string> text;
    if (const auto* stream = js ? js->as<CompatStream>() : nullptr) text = stream_source(*context.source, *stream, walk);
    else if (const auto* string = js ? js->as<CompatString>() : nullptr; string && string->bytes.size() <= kMaxJavaScriptDecodeBytes)
        text = decode_text_bytes(string->bytes);
    if (!text) return std::nullopt;
    // A source that does not fit empties the allowance instead of merely being skipped. With 100
    // bytes left, a source of 150 bytes sets it to 0, and a later one of 10 bytes is refused too.
    if (text->size() > walk.javascript_budget) {
        walk.javascript_budget = 0;
        return std::nullopt;
    }
    walk.javascript_budget -= text->size();
    return text;
}

// Only the growth is charged: a 10-byte URI that becomes 40 bytes costs 30, and one that shrinks
// costs nothing. If the growth cannot be paid, or the URI cannot be joined, the action keeps its
// relative text.
void join_uri(const InspectionReport& report, ActionUri& action, std::uint64_t& budget) {
    const auto joined = resolve_relative_uri(report.uri_base, action.uri);
    if (!joined) return;
    const std::uint64_t growth = saturating_sub(joined->size(), action.uri.size());
    if (growth > budget) return;
    budget -= growth;
    action.uri = *joined;
}

std::optional<ActionSummary> link_target(const PageLookup& context, const CompatDictionary& link, const InspectionReport& report,
                                         std::uint64_t& budget, LinkWalk& walk) {
    // A destination, when there is one, decides alone: the action is not a fallback.
    if (const auto* dest = link.get("Dest")) {
        auto destination = resolve_destination(context, *dest, 0);
        if (!destination) return std::nullopt;
        return ActionGoTo{*destination};
    }
    const auto* action = read_dictionary_entry(context, link, "A");
    if (!action) return std::nullopt;
    // JavaScript is handled before read_action because its source has its own allowance. When the
    // source is unavailable the link still gets a target, of type ActionOther, and add_link_record
    // relies on that form to decide about the warning.
    if (read_name_entry(context, *action, "S") == "JavaScript") {
        if (auto source = javascript_source(context, *action, walk)) return ActionJavaScript{std::move(*source)};
        return ActionOther{"JavaScript"};
    }
    auto summary = read_action(context, *action, budget);
    if (summary)
        if (auto* uri = std::get_if<ActionUri>(&*summary)) join_uri(report, *uri, budget);
    return summary;
}

std::vector<Quad> link_quads(const PageLookup& context, const CompatDictionary& link, const Rect4& rect, std::uint64_t& budget,
                             LinkWalk& walk) {
    const auto* stored = link.get("QuadPoints");
    const auto* reference = stored ? stored->as<ObjectId>() : nullptr;
    // Tested before the array is read, so links sharing an array that already proved too costly do
    // not convert its numbers again. Only an array stored by reference has an id to remember; a
    // direct one is measured each time.
    if (budget < kQuadCost || (reference && walk.quads_over_budget.contains(*reference))) return {};
    const auto* value = read_entry(context, link, "QuadPoints");
    const auto* entries = value ? value->as<CompatArray>() : nullptr;
    if (!entries || entries->size() > kMaxLinkQuadEntries) return {};
    std::vector<std::optional<float>> numbers;
    numbers.reserve(entries->size());
    // An entry that is not a number stays in the list as an empty value, which keeps the positions
    // aligned and makes read_quad_points reject the list.
    for (const auto& entry : *entries) numbers.push_back(number_value(resolve_or_self(*context.source, entry)));
    auto quads = read_quad_points(numbers, rect);
    const std::uint64_t cost = kQuadCost * quads.size();
    // All quads are kept or none. With a budget of 100, four quads cost 128, so the link loses its
    // quads but the 100 bytes remain for others. Flat quads were removed earlier and cost nothing.
    if (cost > budget) {
        if (reference) walk.quads_over_budget.insert(*reference);
        return {};
    }
    budget -= cost;
    return quads;
}

}  // namespace

void add_link_record(const PageLookup& context, const CompatDictionary& link, AnnotationLocation location,
                     InspectionReport& report, std::uint64_t& budget, LinkWalk& walk) {
    // Looks at the action itself, not at the target, so the flag is set even when a Dest takes
    // precedence or the link ends up without a record.
    if (const auto* action = read_dictionary_entry(context, link, "A"); action && read_name_entry(context, *action, "S") == "JavaScript")
        report.has_javascript = true;
    const auto* rect_value = read_entry(context, link, "Rect");
    const Rect4 rect = rect_value ? read_rect_entry(*rect_value) : Rect4{};
    // The target is charged to the budget before the quads, so when little is left the quads are
    // what goes missing. Returning here also means that a link without a target pays nothing for
    // quads.
    auto target = link_target(context, link, report, budget, walk);
    if (!target) return;
    LinkRecord record;
    record.quads = link_quads(context, link, rect, budget, walk);
    const auto* other = std::get_if<ActionOther>(&*target);
    // An unavailable source alone is not enough, since it may be missing or fail to decode; the
    // allowance must also be at 0. A source that uses up the allowance exactly is still recorded,
    // and the warning waits for the next one. The flag in the walk limits it to one per document.
    if (other && other->type == "JavaScript" && walk.javascript_budget == 0 && !walk.warned) {
        report.warnings.push_back(
            "Link JavaScript sources reached the 4 MiB document inspection limit; remaining JavaScript actions are unavailable.");
        walk.warned = true;
    }
    record.target = std::move(*target);
    record.page_index = location.page_index;
    record.position = location.position;
    record.rect = rect;
    report.links.push_back(std::move(record));
}

}  // namespace leafmill::inspect
