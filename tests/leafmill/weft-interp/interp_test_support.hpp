/*
 * Runs the first page of an in-memory document and hands back what the run reported. one_page
 * builds the objects, and run_page finds the page through the catalog, then runs content and
 * annotations into the caller's device while a sink gathers warnings. trace_page wraps that with a
 * TraceDevice, parsing each line it emits into a TraceResult for tests to query.
 */
#pragma once
// In-memory documents for interpreter tests: objects written as PDF syntax, run through a page
// with the trace device.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/page_run.hpp"
#include "interp/trace_device.hpp"
#include "json/json.hpp"
#include "objects/memory_objects.hpp"

namespace weft::test {

// Built from the text's own pointer and length, so the text must outlive the span.
inline ByteSpan span_of(std::string_view text) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// Streams take their data as text.
class MemorySource : public MemoryObjects {
public:
    using MemoryObjects::add;
    // This overload hides the base's function of the same name, so the call has to name the base.
    void add_stream(std::uint32_t number, std::string_view dict, std::string_view data) { MemoryObjects::add_stream(number, dict, span_of(data)); }
};

struct TraceResult {
    std::vector<nlohmann::json> lines;
    std::vector<std::uint8_t> warnings;

    // Each line must carry a string "op"; the names come back in the order they were traced.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& line : lines) out.push_back(line["op"].get<std::string>());
        return out;
    }
    // Glyphs whose text is not a string, such as null, add nothing.
    std::string text() const {
        std::string out;
        for (const auto& line : lines)
            if (line["op"] == "glyph" && line["text"].is_string()) out += line["text"].get<std::string>();
        return out;
    }
};

// A one-page document: catalog 1, pages 2, page 3 with `page_extra` entries, content stream 4.
inline MemorySource one_page(std::string_view content, std::string_view page_extra = "") {
    MemorySource source;
    source.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The page inherits this MediaBox, 200 wide and 100 high, unless page_extra gives its own.
    source.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>");
    // page_extra is pasted inside the dictionary, so it must be whole entries, such as "/Annots [5
    // 0 R]"; objects it refers to are added by the caller from number 5 on.
    source.add(3, std::string("<< /Type /Page /Parent 2 0 R /Contents 4 0 R ") + std::string(page_extra) + " >>");
    source.add_stream(4, "<< >>", content);
    return source;
}

struct RunOutcome {
    std::vector<std::uint8_t> warnings;
    // Empty unless the page run failed.
    std::optional<std::string> failure;
    std::uint64_t content_bytes_read = 0;
};

// Runs page 1 of `source` with its annotations into `device`.
inline RunOutcome run_page(const ObjectSource& source, Device& device, InterpreterSettings settings = {}) {
    RunOutcome outcome;
    // The catalog must be object 1, generation 0, as one_page numbers it.
    const auto catalog = source.load({1, 0});
    const auto pages = collect_pages(source, catalog);
    // A document without pages gives a default outcome, with no warning or failure to tell it from
    // an uneventful run.
    if (pages.empty()) return outcome;
    // Replaces any sink the caller had set, in this function's own copy of the settings.
    settings.warning_sink = std::make_shared<WarningSink>([&outcome](std::uint8_t kind, std::string_view) { outcome.warnings.push_back(kind); });
    const auto config = read_optional_content(source, catalog);
    InterpreterCache cache;
    const RunContext context{source, config, cache, settings, device};
    PageRun run(context, pages[0]);
    run.run_content();
    run.run_annotations();
    // Read after both runs, so that it also covers a failure in the annotations.
    outcome.failure = run.failure();
    outcome.content_bytes_read = run.content_bytes_read();
    return outcome;
}

inline TraceResult trace_page(const ObjectSource& source, InterpreterSettings settings = {}) {
    TraceResult result;
    // Lines arrive while run_page is running, so result has to exist before the device.
    TraceDevice device([&result](const std::string& line) { result.lines.push_back(nlohmann::json::parse(line)); });
    result.warnings = run_page(source, device, std::move(settings)).warnings;
    return result;
}

}  // namespace weft::test
