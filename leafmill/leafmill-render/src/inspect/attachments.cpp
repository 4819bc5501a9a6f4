/*
 * Builds attachment records from file specification dictionaries, either for a caller that already
 * has one or for an annotation whose FS entry leads to one. The size is taken from the embedded
 * stream, while name and description are text charged to the caller's budget. Name is read before
 * description, so it has first claim on what is left.
 */
#include "inspect/attachments.hpp"

#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

// The Size of the file's Params, else the stored (still encoded) length of its data.
std::optional<std::int64_t> embedded_file_size(const PageLookup& context, const CompatDictionary& spec) {
    const auto* ef = read_dictionary_entry(context, spec, "EF");
    if (!ef) return std::nullopt;
    // F is chosen by its presence alone: when it is there but does not lead to a stream, the size
    // stays unknown and UF is not tried.
    const auto* file = read_entry(context, *ef, ef->has("F") ? "F" : "UF");
    const auto* stream = file ? file->as<CompatStream>() : nullptr;
    if (!stream) return std::nullopt;
    if (const auto* params = read_dictionary_entry(context, stream->dict, "Params"))
        if (const auto* size = params->get("Size"); size && size->as<std::int64_t>()) return *size->as<std::int64_t>();
    return static_cast<std::int64_t>(stream->content.size());
}

}  // namespace

Attachment read_file_specification(const PageLookup& context, const CompatDictionary& spec, std::uint64_t& budget) {
    Attachment attachment;
    attachment.size = embedded_file_size(context, spec);
    auto name = budgeted_text(context, spec, "UF", budget);
    if (!name) name = budgeted_text(context, spec, "F", budget);
    attachment.name = name.value_or("");
    attachment.has_description_key = spec.has("Desc");
    attachment.description = budgeted_text(context, spec, "Desc", budget);
    return attachment;
}

void add_annotation_attachment(const PageLookup& context, const CompatDictionary& annotation, AnnotationLocation location,
                               InspectionReport& report, std::uint64_t& budget) {
    if (!annotation.has("FS")) return;
    Attachment attachment;
    if (const auto* spec = read_dictionary_entry(context, annotation, "FS"))
        attachment = read_file_specification(context, *spec, budget);
    // An FS that gave no usable name, or could not be read as a dictionary at all, still yields a
    // record, named from Contents or else "attachment".
    if (attachment.name.empty())
        attachment.name = budgeted_text(context, annotation, "Contents", budget).value_or("attachment");
    attachment.origin = location;
    report.attachments.push_back(std::move(attachment));
}

}  // namespace leafmill::inspect
