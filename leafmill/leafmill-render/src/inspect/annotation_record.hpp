#pragma once
// One annotation's report record, paid for from the document's annotation allowance.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

inline constexpr std::uint64_t kMaxAnnotationCost = 67'108'864;

// The estimated size of the records kept so far; once the limit is passed no further record is made.
struct AnnotationAllowance {
    std::uint64_t spent = 0;
    bool exhausted = false;
};

struct AnnotationEntry {
    const CompatDictionary* dict = nullptr;
    std::optional<ObjectId> id;  // absent for an annotation written directly into Annots
    AnnotationLocation location;
};

// Appends the record of one annotation (any subtype that gets one) unless the allowance is used up.
void add_annotation_record(const PageLookup& context, const AnnotationEntry& entry, const std::string& subtype,
                           const IdMap<AnnotationLocation>& locations, AnnotationAllowance& allowance,
                           std::vector<AnnotationRecord>& records);

// "D:" prefixes dropped and twelve leading digits shown as "YYYY-MM-DD HH:MM"; other texts unchanged.
std::string annotation_date_text(const std::string& text);

}  // namespace leafmill::inspect
