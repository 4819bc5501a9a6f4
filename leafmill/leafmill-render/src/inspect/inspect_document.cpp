/*
 * Runs the inspection as a fixed sequence of topic readers that all write into one report. The
 * order matters: the URI base is stored before annotations are read because link records join
 * relative URIs to it, and embedded files are listed before the collection and its initial
 * attachment are resolved. Outline, annotations and embedded files draw on one shared text budget,
 * so what an earlier topic spends is gone for the later ones. Absent structures mostly leave their
 * report fields alone, while the URI base, the collection and the open destination are actively
 * cleared.
 */
#include "inspect/inspect_document.hpp"

#include "inspect/annotations.hpp"
#include "inspect/attachments.hpp"
#include "inspect/font_report.hpp"
#include "inspect/forms.hpp"
#include "inspect/optional_content.hpp"
#include "inspect/outline.hpp"
#include "inspect/page_labels.hpp"
#include "inspect/page_transitions.hpp"
#include "inspect/text_values.hpp"
#include "inspect/value_readers.hpp"
#include "text/utf8.hpp"

namespace leafmill::inspect {
namespace {

// Info hangs off the trailer rather than the catalog, so these fields are filled even when the
// catalog cannot be read.
void read_document_information(const PageLookup& context, InspectionReport& report) {
    const auto* info = read_dictionary_entry(context, context.source->trailer(), "Info");
    if (!info) return;
    report.title = read_text_entry(context, *info, "Title");
    report.author = read_text_entry(context, *info, "Author");
    report.subject = read_text_entry(context, *info, "Subject");
    report.keywords = read_text_entry(context, *info, "Keywords");
    report.creator = read_text_entry(context, *info, "Creator");
    report.producer = read_text_entry(context, *info, "Producer");
    report.custom_metadata = extra_info_entries(context, *info, kMaxCustomMetadata);
}

// Marked must be a boolean true; a missing or differently typed value inside an existing MarkInfo
// gives false. Without MarkInfo the field is not touched.
void read_mark_info(const PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* mark_info = read_dictionary_entry(context, catalog, "MarkInfo");
    if (!mark_info) return;
    const auto* marked = read_entry(context, *mark_info, "Marked");
    report.marked = marked && marked->as<bool>() && *marked->as<bool>();
}

// The old value is cleared first, so each early exit means no base. The size limit counts raw
// bytes and 8192 itself still passes; the bytes must be valid UTF-8 and are stored without any
// decoding.
void read_uri_base(const PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    report.uri_base.reset();
    const auto* uri = read_dictionary_entry(context, catalog, "URI");
    const auto* base = uri ? read_entry(context, *uri, "Base") : nullptr;
    const auto* string = base ? base->as<CompatString>() : nullptr;
    if (!string || string->bytes.size() > kMaxUriBaseBytes || !weft::is_valid_utf8(string->bytes)) return;
    report.uri_base = std::string(bytes_text(string->bytes));
}

// Each name tree entry yields an attachment, even when its value is not a dictionary; such an
// entry carries only its key and a name.
void read_embedded_files(PageLookup& context, const CompatDictionary& catalog, InspectionReport& report,
                         std::uint64_t& budget) {
    const auto* names = read_dictionary_entry(context, catalog, "Names");
    if (!names) return;
    if (const auto* tree = read_dictionary_entry(context, *names, "EmbeddedFiles")) {
        std::unordered_set<const CompatDictionary*> visited;
        for (auto& [key, value] : collect_name_tree(context, *tree, visited, 0, budget)) {
            Attachment attachment;
            const auto* spec = dictionary_of(resolve_or_self(*context.source, *value));
            if (spec) attachment = read_file_specification(context, *spec, budget);
            // The key is kept in full and without charge, because read_collection later finds the
            // initial attachment by comparing against it.
            attachment.origin = key;
            if (attachment.name.empty()) {
                // The key stands in for a missing file name only if the budget can pay for the
                // copy. With 5 bytes left and an 8-byte key the name becomes the fixed word and
                // the 5 bytes remain.
                if (budget >= key.size()) {
                    budget -= key.size();
                    attachment.name = key;
                } else {
                    attachment.name = "attachment";
                }
            }
            report.attachments.push_back(std::move(attachment));
        }
    }
    // The mere presence of a JavaScript entry under Names sets the flag; its scripts are not read
    // here.
    if (names->has("JavaScript")) report.has_javascript = true;
}

// Without a Collection dictionary any earlier value is cleared. A View name other than T, H or C
// counts as Details.
void read_collection(const PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* collection = read_dictionary_entry(context, catalog, "Collection");
    if (!collection) {
        report.collection.reset();
        return;
    }
    CollectionInfo info;
    if (const auto* view = collection->get("View"); view && view->as<CompatName>()) {
        const auto text = bytes_text(view->as<CompatName>()->bytes);
        info.view = text == "T" ? CollectionView::Tile : text == "H" ? CollectionView::Hidden : text == "C" ? CollectionView::Custom : CollectionView::Details;
    }
    if (const auto* d = read_entry(context, *collection, "D"); d && d->as<CompatString>()) {
        const std::string key = decode_text_bytes(d->as<CompatString>()->bytes);
        // The index points into the whole attachment list, not just the embedded files, so the
        // list must not be reordered afterwards. Attachments whose origin is not a string are
        // passed over, and the first equal key wins; with no match the initial attachment stays
        // unset by this code.
        for (std::size_t i = 0; i < report.attachments.size(); ++i) {
            const auto* origin = std::get_if<std::string>(&report.attachments[i].origin);
            if (origin && *origin == key) {
                info.initial_attachment = i;
                break;
            }
        }
    }
    report.collection = info;
}

// OpenAction is either a dictionary, where only a GoTo action leads to a destination through its D
// entry, or a destination itself. A JavaScript action sets the flag and then clears the
// destination, as it is not a GoTo. If the entry is absent, the earlier destination is kept.
void read_open_action(const PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* action = read_entry(context, catalog, "OpenAction");
    if (!action) return;
    if (const auto* dict = dictionary_of(*action); dict && name_is(read_entry(context, *dict, "S"), "JavaScript"))
        report.has_javascript = true;
    const CompatObject* target = action;
    if (const auto* dict = action->as<CompatDictionary>()) {
        if (!name_is(read_entry(context, *dict, "S"), "GoTo")) {
            report.open_destination.reset();
            return;
        }
        target = dict->get("D");
    }
    report.open_destination.reset();
    if (!target) return;
    const auto destination = resolve_destination(context, *target, 0);
    // Page indexes start at 0, so in a document of 10 pages a destination with index 10 is
    // dropped.
    if (destination && destination->page_index < context.page_ids.size()) report.open_destination = destination;
}

}  // namespace

void inspect_document(PageLookup& context, InspectionReport& report) {
    report.encrypted = context.source->is_encrypted();
    read_document_information(context, report);
    const auto catalog_result = context.source->catalog();
    if (!catalog_result) return;
    const CompatDictionary& catalog = **catalog_result;
    read_mark_info(context, catalog, report);
    read_page_labels(*context.source, catalog, report);
    read_uri_base(context, catalog, report);
    // Passed by reference from reader to reader and never refilled. Forms are not given it; they
    // work from the lookup alone.
    std::uint64_t budget = kMaxInspectionTextBytes;
    read_outline(context, catalog, report, budget);
    inspect_annotations(context, report, budget);
    read_page_transitions(context, report);
    read_forms(context, catalog, report);
    read_optional_content(context, catalog, report);
    read_font_report(context, report);
    read_embedded_files(context, catalog, report, budget);
    read_collection(context, catalog, report);
    read_open_action(context, catalog, report);
}

}  // namespace leafmill::inspect
