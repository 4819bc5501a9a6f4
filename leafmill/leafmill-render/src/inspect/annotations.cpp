/*
 * Builds the annotation part of the inspection report. It first gathers the entries of all pages
 * in page order and notes where each indirect annotation was first seen, then sends links,
 * attachments and other annotations to their record builders. Only when the records exist are they
 * sorted and their reply links checked, because a reply may point to an annotation that comes
 * later or that never got a record. The last step copies a caret's text to the strikeout it is
 * grouped with.
 */
#include "inspect/annotations.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "inspect/annotation_record.hpp"
#include "inspect/attachments.hpp"
#include "inspect/link_records.hpp"
#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

// The value is the array element as written, often just a reference, and is borrowed from the
// document source.
struct CollectedEntry {
    AnnotationLocation location;
    const CompatObject* value = nullptr;
};

// Each annotation once, on the first page listing it; an Annots array shared by reference only
// on its first page.
std::vector<CollectedEntry> collect_entries(const PageLookup& context, IdMap<AnnotationLocation>& locations) {
    std::vector<std::pair<std::uint64_t, ObjectId>> pages;
    for (const auto& [id, index] : context.page_index_map) pages.emplace_back(index, id);
    // Sorting by page index makes the first page to list an annotation the one with the lowest
    // index.
    std::ranges::sort(pages, {}, &std::pair<std::uint64_t, ObjectId>::first);
    IdSet walked_arrays;
    std::vector<CollectedEntry> entries;
    for (const auto& [page_index, page_id] : pages) {
        const auto page = context.source->dictionary(page_id);
        const auto* annots = page ? (*page)->get("Annots") : nullptr;
        if (!annots) continue;
        const auto resolved = context.source->resolve(*annots);
        if (!resolved) continue;
        // An array written directly into its page has no id and is always walked.
        if (resolved->id && !walked_arrays.insert(*resolved->id).second) continue;
        const auto* array = resolved->object->as<CompatArray>();
        if (!array) continue;
        for (std::size_t position = 0; position < array->size(); ++position) {
            const AnnotationLocation location{page_index, position};
            const auto& element = (*array)[position];
            // The map keeps the first location, and a repeated id is skipped. Elements without an
            // id cannot be recognised as repeats, so they are always kept. Positions count the
            // skipped elements too.
            if (const auto reached = context.source->resolve(element); reached && reached->id)
                if (!locations.emplace(*reached->id, location).second) continue;
            entries.push_back({location, &element});
        }
    }
    return entries;
}

bool is_skipped_subtype(std::string_view subtype) {
    static constexpr std::array<std::string_view, 9> kSkipped = {"3D",      "Popup",     "Movie",     "Widget",     "Screen",
                                                                 "TrapNet", "RichMedia", "Watermark", "PrinterMark"};
    return std::ranges::find(kSkipped, subtype) != kSkipped.end();
}

// A Type, when present, must be the name Annot, null, or a reference that does not resolve.
bool acceptable_type(const PageLookup& context, const CompatDictionary& dict) {
    const auto* type = read_entry(context, dict, "Type");
    return !type || name_is(type, "Annot") || type->is_null() || type->as<ObjectId>();
}

// Whether following parents from each record ends at a record without a usable parent rather
// than in a cycle; each chain is walked once.
std::vector<bool> chains_end(const std::vector<AnnotationRecord>& records, const std::vector<std::optional<std::size_t>>& parent) {
    // Ends and Cycles are final and are reused by later walks, so the total work stays
    // proportional to the number of records.
    enum class Verdict : std::uint8_t { Unknown, Ends, Cycles };
    std::vector<Verdict> verdict(records.size(), Verdict::Unknown);
    std::vector<bool> on_path(records.size(), false);
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < records.size(); ++start) {
        std::size_t current = start;
        Verdict found = Verdict::Unknown;
        while (found == Verdict::Unknown) {
            // The known verdict is tested first, so a walk that joins an earlier chain takes over
            // its result at once.
            if (verdict[current] != Verdict::Unknown) found = verdict[current];
            else if (on_path[current]) found = Verdict::Cycles;
            else if (!parent[current]) found = Verdict::Ends;
            else {
                on_path[current] = true;
                path.push_back(current);
                current = *parent[current];
            }
        }
        // The record where a chain ends was never put on the path, so its verdict is stored
        // separately.
        if (!parent[current] && verdict[current] == Verdict::Unknown) verdict[current] = Verdict::Ends;
        // The whole path shares one verdict, including records that merely lead into a cycle: with
        // 0 to 1, 1 to 2 and 2 back to 1, all three are marked Cycles.
        for (const auto index : path) {
            verdict[index] = found;
            on_path[index] = false;
        }
        path.clear();
    }
    std::vector<bool> ends;
    for (const auto v : verdict) ends.push_back(v == Verdict::Ends);
    return ends;
}

// Climbs from a grouped reply to the first record that is not one. Up to 64 steps are taken; a
// longer chain, or a missing parent on the way, gives nothing.
std::optional<std::size_t> group_root(const std::vector<AnnotationRecord>& records,
                                      const std::vector<std::optional<std::size_t>>& parent, std::size_t start) {
    constexpr int kMaxGroupSteps = 64;
    std::size_t current = start;
    for (int step = 0; records[current].group_reply && records[current].in_reply_to; ++step) {
        if (step == kMaxGroupSteps || !parent[current]) return std::nullopt;
        current = *parent[current];
    }
    return current;
}

}  // namespace

void order_annotations(std::vector<AnnotationRecord>& records) {
    if (records.empty()) return;
    // Sorting comes first because the lookup below and the parent lists hold indexes into the
    // sorted records.
    std::ranges::stable_sort(records, annotation_order_less);
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> at;
    for (std::size_t i = 0; i < records.size(); ++i) at.emplace(std::pair(records[i].page_index, records[i].position), i);
    const auto parents_of = [&] {
        std::vector<std::optional<std::size_t>> parent(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& irt = records[i].in_reply_to;
            if (!irt) continue;
            if (const auto found = at.find({irt->page_index, irt->position}); found != at.end()) parent[i] = found->second;
        }
        return parent;
    };
    auto parent = parents_of();
    const auto ends = chains_end(records, parent);
    // A reply link is dropped when its target has no record, is the record itself, or lies on a
    // chain that runs into a cycle. The verdicts were taken before any link was dropped, so the
    // order of this loop does not matter.
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].in_reply_to && (!parent[i] || *parent[i] == i || !ends[i])) records[i].in_reply_to.reset();
    for (auto& record : records) {
        // A group must stay on one page; across pages the reply loses both its location and its
        // name.
        if (record.group_reply && record.in_reply_to && record.in_reply_to->page_index != record.page_index) {
            record.in_reply_to.reset();
            record.in_reply_to_name.reset();
        }
    }
    // The links just dropped would still be in the old parent list, so it is built again.
    parent = parents_of();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& caret = records[i];
        if (caret.subtype != "Caret" || !caret.contents || caret.contents->empty() || !caret.group_reply || !caret.in_reply_to)
            continue;
        const auto root = group_root(records, parent, i);
        if (!root) continue;
        auto& strike = records[*root];
        // Only an empty strikeout is filled, so when several carets share one, the first in sorted
        // order supplies the text.
        if (strike.subtype == "StrikeOut" && (!strike.contents || strike.contents->empty())) strike.contents = caret.contents;
    }
}

void inspect_annotations(PageLookup& context, InspectionReport& report, std::uint64_t& budget) {
    IdMap<AnnotationLocation> locations;
    const auto entries = collect_entries(context, locations);
    AnnotationAllowance allowance;
    LinkWalk links;
    for (const auto& collected : entries) {
        const auto reached = context.source->resolve(*collected.value);
        // When the element does not resolve, it is examined as it stands, and a bare reference
        // then fails the dictionary test below.
        const CompatObject& value = reached ? *reached->object : *collected.value;
        const auto* dict = dictionary_of(value);
        if (!dict || !acceptable_type(context, *dict)) continue;
        const auto subtype = read_name_entry(context, *dict, "Subtype");
        if (!subtype || is_skipped_subtype(*subtype)) continue;
        if (*subtype == "Link") {
            add_link_record(context, *dict, collected.location, report, budget, links);
            continue;
        }
        // An attachment gets its own entry and also goes on to an ordinary record, whereas a link
        // stops at its link record.
        if (*subtype == "FileAttachment") add_annotation_attachment(context, *dict, collected.location, report, budget);
        const AnnotationEntry entry{dict, reached ? reached->id : std::nullopt, collected.location};
        add_annotation_record(context, entry, *subtype, locations, allowance, report.annotations);
    }
    order_annotations(report.annotations);
}

}  // namespace leafmill::inspect
