/*
 * Gathers form fields in two passes, first from the form's Fields array and then from page
 * widgets, and derives the JavaScript and XFA flags from the result. Both passes share one
 * FieldWalkState, so the second can pass over fields the first has entered. The flags are worked
 * out last because they depend on the finished list of field records and on what the lookup noted
 * during the walks.
 */
#include "inspect/forms.hpp"

#include <algorithm>

#include "inspect/form_fields.hpp"
#include "inspect/form_lookups.hpp"
#include "inspect/stream_decode.hpp"
#include "inspect/value_readers.hpp"
#include "inspect/xfa_config.hpp"

namespace leafmill::inspect {
namespace {

// All root references are collected before the first field is read, so a walk that starts at the
// first element already sees the complete set of roots. Direct elements have no id and are not
// roots, but are still walked.
void read_listed_fields(PageLookup& context, const CompatDictionary* form, InspectionReport& report, FieldWalkState& state) {
    const auto* fields = form ? read_entry(context, *form, "Fields") : nullptr;
    const auto* array = fields ? fields->as<CompatArray>() : nullptr;
    if (!array) return;
    for (const auto& element : *array)
        if (const auto* id = element.as<ObjectId>()) state.roots.insert(*id);
    for (const auto& element : *array) inspect_form_fields(context, element, {}, report.form_fields, state, 0);
}

// Fields reachable only from a widget on a page, each read from its top field.
void read_stray_widget_fields(PageLookup& context, InspectionReport& report, FieldWalkState& state) {
    // Runs after the listed fields, whose ids in the walked set make the root lookup return
    // nothing for their widgets. It needs no form dictionary, so a document without AcroForm can
    // still yield fields.
    for (const auto page_id : context.page_ids) {
        const auto page = context.source->dictionary(page_id);
        if (!page) continue;
        const auto* annots = read_entry(context, **page, "Annots");
        const auto* array = annots ? annots->as<CompatArray>() : nullptr;
        if (!array) continue;
        for (const auto& entry : *array) {
            const auto* id = entry.as<ObjectId>();
            const auto* dict = dictionary_of(resolve_or_self(*context.source, entry));
            if (!id || !dict || read_name_entry(context, *dict, "Subtype") != "Widget") continue;
            // FT, T or Parent is the sign that a widget takes part in a form; one with none of
            // them gives no record.
            if (!dict->has("FT") && !dict->has("T") && !dict->has("Parent")) continue;
            if (const auto root = root_field_of_widget(context, *id, state.walked))
                inspect_form_fields(context, CompatObject(*root), {}, report.form_fields, state, 0);
        }
    }
}

// XFA is either one stream, taken as the packet itself, or an array in which a name string is
// followed by its stream. For [template, s1, config, s2] the match at index 2 returns s2. The
// first config entry decides: if it is last, or what follows is not a stream, the result is null.
const CompatStream* config_packet(const PageLookup& context, const CompatObject& xfa) {
    if (const auto* stream = xfa.as<CompatStream>()) return stream;
    const auto* array = xfa.as<CompatArray>();
    if (!array) return nullptr;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const auto* name = resolve_or_self(*context.source, (*array)[i]).as<CompatString>();
        if (!name || bytes_text(name->bytes) != "config") continue;
        if (i + 1 >= array->size()) return nullptr;
        return resolve_or_self(*context.source, (*array)[i + 1]).as<CompatStream>();
    }
    return nullptr;
}

// Filtered data is decoded up to 16 MiB (more is no packet); stored data is cut at 16 MiB.
std::optional<Bytes> packet_bytes(const ObjectSource& source, const CompatStream& packet) {
    if (packet.dict.has("Filter")) return decode_compat_stream(source, packet, kMaxXfaDecodeBytes);
    const auto length = std::min<std::size_t>(packet.content.size(), kMaxXfaDecodeBytes);
    return Bytes(packet.content.begin(), packet.content.begin() + static_cast<std::ptrdiff_t>(length));
}

// Looks for the same setting under two roots, as the packet may start at xdp or directly at
// config. A missing packet, a failed decode or any other value counts as not forbidden.
bool dynamic_render_forbidden(const PageLookup& context, const CompatObject& xfa) {
    const auto* packet = config_packet(context, xfa);
    const auto bytes = packet ? packet_bytes(*context.source, *packet) : std::nullopt;
    if (!bytes) return false;
    const std::string text = xfa_packet_text(*bytes);
    auto value = xml_element_text(text, {"xdp", "config", "acrobat", "acrobat7", "dynamicRender"});
    if (!value) value = xml_element_text(text, {"config", "acrobat", "acrobat7", "dynamicRender"});
    return value == "forbidden";
}

}  // namespace

// A null form still lets the stray widgets be read. Without an XFA entry xfa_dynamic is left as it
// was.
void read_forms(PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* form = read_dictionary_entry(context, catalog, "AcroForm");
    FieldWalkState state;
    read_listed_fields(context, form, report, state);
    read_stray_widget_fields(context, report, state);
    // Any field action counts as JavaScript, as does an action cut off by the text budget.
    if (context.javascript_seen || std::ranges::any_of(report.form_fields, &FormFieldRecord::has_actions))
        report.has_javascript = true;
    const auto* needs_rendering = read_entry(context, catalog, "NeedsRendering");
    const bool must_render = needs_rendering && needs_rendering->as<bool>() && *needs_rendering->as<bool>();
    const auto* xfa = form ? read_entry(context, *form, "XFA") : nullptr;
    if (!xfa) return;
    // A true NeedsRendering decides alone. Otherwise the form is dynamic only if both passes found
    // no field and the config does not forbid it, so a single field record is enough to make it
    // false; the packet is then not decoded at all.
    report.xfa_dynamic = must_render || (report.form_fields.empty() && !dynamic_render_forbidden(context, *xfa));
}

}  // namespace leafmill::inspect
