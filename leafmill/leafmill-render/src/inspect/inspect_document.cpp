#include "inspect/inspect_document.hpp"

#include "inspect/page_transitions.hpp"
#include "inspect/text_values.hpp"
#include "inspect/value_readers.hpp"
#include "text/utf8.hpp"

namespace leafmill::inspect {
namespace {

// A key's value with references followed; a dictionary or a stream's dictionary.
const CompatDictionary* read_dictionary(const PageLookup& context, const CompatDictionary& dict, std::string_view key) {
    const auto* value = dict.get(key);
    return value ? dictionary_of(resolve_or_self(*context.source, *value)) : nullptr;
}

const CompatObject* read_value(const PageLookup& context, const CompatDictionary& dict, std::string_view key) {
    const auto* value = dict.get(key);
    return value ? &resolve_or_self(*context.source, *value) : nullptr;
}

std::optional<std::string> budgeted_text(const PageLookup& context, const CompatDictionary& dict, std::string_view key,
                                         std::uint64_t& budget) {
    auto text = read_budgeted_text(context, dict, key, budget);
    if (auto* s = std::get_if<std::string>(&text)) return std::move(*s);
    return std::nullopt;
}

void read_document_information(const PageLookup& context, InspectionReport& report) {
    const auto* info = read_dictionary(context, context.source->trailer(), "Info");
    if (!info) return;
    report.title = read_text_entry(context, *info, "Title");
    report.author = read_text_entry(context, *info, "Author");
    report.subject = read_text_entry(context, *info, "Subject");
    report.keywords = read_text_entry(context, *info, "Keywords");
    report.creator = read_text_entry(context, *info, "Creator");
    report.producer = read_text_entry(context, *info, "Producer");
    report.custom_metadata = extra_info_entries(context, *info, kMaxCustomMetadata);
}

void read_mark_info(const PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* mark_info = read_dictionary(context, catalog, "MarkInfo");
    if (!mark_info) return;
    const auto* marked = read_value(context, *mark_info, "Marked");
    report.marked = marked && marked->as<bool>() && *marked->as<bool>();
}

void read_uri_base(const PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    report.uri_base.reset();
    const auto* uri = read_dictionary(context, catalog, "URI");
    const auto* base = uri ? read_value(context, *uri, "Base") : nullptr;
    const auto* string = base ? base->as<CompatString>() : nullptr;
    if (!string || string->bytes.size() > kMaxUriBaseBytes || !weft::is_valid_utf8(string->bytes)) return;
    report.uri_base = std::string(bytes_text(string->bytes));
}

std::optional<std::int64_t> embedded_file_size(const PageLookup& context, const CompatDictionary& spec) {
    const auto* ef = read_dictionary(context, spec, "EF");
    if (!ef) return std::nullopt;
    const auto* file = read_value(context, *ef, ef->has("F") ? "F" : "UF");
    const auto* stream = file ? file->as<CompatStream>() : nullptr;
    if (!stream) return std::nullopt;
    if (const auto* params = read_dictionary(context, stream->dict, "Params"))
        if (const auto* size = params->get("Size"); size && size->as<std::int64_t>()) return *size->as<std::int64_t>();
    return static_cast<std::int64_t>(stream->content.size());
}

void read_embedded_files(PageLookup& context, const CompatDictionary& catalog, InspectionReport& report,
                         std::uint64_t& budget) {
    const auto* names = read_dictionary(context, catalog, "Names");
    if (!names) return;
    if (const auto* tree = read_dictionary(context, *names, "EmbeddedFiles")) {
        std::unordered_set<const CompatDictionary*> visited;
        for (auto& [key, value] : collect_name_tree(context, *tree, visited, 0, budget)) {
            Attachment attachment;
            attachment.origin = key;
            const auto* spec = dictionary_of(resolve_or_self(*context.source, *value));
            std::optional<std::string> name;
            if (spec) {
                attachment.size = embedded_file_size(context, *spec);
                name = budgeted_text(context, *spec, "UF", budget);
                if (!name) name = budgeted_text(context, *spec, "F", budget);
                attachment.has_description_key = spec->has("Desc");
                attachment.description = budgeted_text(context, *spec, "Desc", budget);
            }
            if (!name) {
                if (budget >= key.size()) {
                    budget -= key.size();
                    name = key;
                } else {
                    name = "attachment";
                }
            }
            attachment.name = std::move(*name);
            report.attachments.push_back(std::move(attachment));
        }
    }
    if (names->has("JavaScript")) report.has_javascript = true;
}

void read_collection(const PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* collection = read_dictionary(context, catalog, "Collection");
    if (!collection) {
        report.collection.reset();
        return;
    }
    CollectionInfo info;
    if (const auto* view = collection->get("View"); view && view->as<CompatName>()) {
        const auto text = bytes_text(view->as<CompatName>()->bytes);
        info.view = text == "T" ? CollectionView::Tile : text == "H" ? CollectionView::Hidden : text == "C" ? CollectionView::Custom : CollectionView::Details;
    }
    if (const auto* d = read_value(context, *collection, "D"); d && d->as<CompatString>()) {
        const std::string key = decode_text_bytes(d->as<CompatString>()->bytes);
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

void read_open_action(const PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* action = read_value(context, catalog, "OpenAction");
    if (!action) return;
    if (const auto* dict = dictionary_of(*action); dict && name_is(read_value(context, *dict, "S"), "JavaScript"))
        report.has_javascript = true;
    const CompatObject* target = action;
    if (const auto* dict = action->as<CompatDictionary>()) {
        if (!name_is(read_value(context, *dict, "S"), "GoTo")) {
            report.open_destination.reset();
            return;
        }
        target = dict->get("D");
    }
    report.open_destination.reset();
    if (!target) return;
    const auto destination = resolve_destination(context, *target, 0);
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
    // Page labels (step 5) come with the topics.
    read_uri_base(context, catalog, report);
    std::uint64_t budget = kInspectionTextBudget;
    // Outline and annotations come with the topics.
    read_page_transitions(context, report);
    // Forms, optional content and fonts come with the topics.
    read_embedded_files(context, catalog, report, budget);
    read_collection(context, catalog, report);
    read_open_action(context, catalog, report);
}

}  // namespace leafmill::inspect
