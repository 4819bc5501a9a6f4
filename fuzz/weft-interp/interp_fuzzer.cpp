// Feeds the interpreter either a whole document (input starting with "%PDF-") or a content
// stream run on a page whose resources hold a simple font, a composite font with a ToUnicode
// CMap made from the input, a form and an image. A text-recording device takes the callbacks,
// and the Cairo rasteriser draws each page into 64 x 64 pixels.
#include <cstdint>
#include <cstring>
#include <string>

#include "document/load.hpp"
#include "document/page_run.hpp"
#include "interp/trace_device.hpp"
#include "objects/memory_objects.hpp"
#include "raster/rasterize_page.hpp"

namespace {

using namespace weft;

constexpr std::size_t kPagesRun = 4;

void run_pages(const ParsedDocument& document) {
    InterpreterSettings settings;
    InterpreterCache cache;
    std::string recorded;
    TraceDevice device([&recorded](const std::string& line) { recorded += line; });
    const RunContext context{*document.objects, document.optional_content, cache, settings, device};
    for (std::size_t i = 0; i < document.pages.size() && i < kPagesRun; ++i) {
        PageRun run(context, document.pages[i]);
        run.run_content();
        run.run_annotations();
    }
    RenderSettings render;
    render.width = render.height = 64;
    render.scale_x = render.scale_y = 0.32f;
    for (std::size_t i = 0; i < document.pages.size() && i < kPagesRun; ++i) rasterize_page(document, document.pages[i], cache, settings, render);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    if (size >= 5 && std::memcmp(data, "%PDF-", 5) == 0) {
        const auto parsed = parse_with_renderer(std::make_shared<const Bytes>(input.begin(), input.end()), "");
        if (parsed) run_pages(**parsed);
        return 0;
    }
    auto objects = std::make_shared<MemoryObjects>();
    MemoryObjects& source = *objects;
    source.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    source.add(2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 200 200] >>");
    source.add(3, "<< /Type /Page /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R >> "
                  "/XObject << /Fm1 8 0 R /Im1 9 0 R >> /Properties << /P1 << /MCID 1 >> >> >> >>");
    source.add_stream(4, "<< >>", input);
    source.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /f_i /uni0041] >> >>");
    source.add(6, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /ToUnicode 7 0 R /DescendantFonts [<< "
                  "/Type /Font /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> /W [1 [500 600]] >>] >>");
    source.add_stream(7, "<< >>", input);
    source.add_stream(8, "<< /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Fm1 8 0 R >> >> >>", input.subspan(0, size / 2));
    source.add_stream(9, "<< /Subtype /Image /Width 2 /Height 2 >>", input);
    ParsedDocument document;
    document.catalog = source.load({1, 0});
    document.optional_content = read_optional_content(source, document.catalog);
    document.pages = collect_pages(source, document.catalog);
    document.objects = std::move(objects);
    run_pages(document);
    return 0;
}
