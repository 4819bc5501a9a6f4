// Decodes the corpus's largest JBIG2 image (by coded size) and reports pixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../tests/corpus/corpus_sample.hpp"
#include "cos/document/objects.hpp"
#include "cos/document/open.hpp"
#include "filters/filter_chain.hpp"
#include "filters/jbig2_image.hpp"

namespace {

// Keeps the document alive for as long as the streams taken from it. `globals` stays empty when
// the image names none or the entry is no stream.
struct Found {
    std::shared_ptr<weft::PdfDocument> document;
    weft::PdfStream image;
    std::optional<weft::PdfStream> globals;
    std::string name;
};

// Filters are listed in decoding order, so the last one yields the picture: an image coded as
// JBIG2 and then wrapped in Flate counts too.
bool is_jbig2(const weft::PdfStream& stream) {
    const auto names = weft::filter_names(stream.dict);
    return names && !names->empty() && weft::filter_kind_of(names->back()) == weft::FilterKind::JBIG2Decode &&
           weft::integer_entry(stream.dict, "Width");
}

std::optional<Found> largest_image() {
    std::optional<Found> best;
    for (const auto& path : corpus::all_pdf_files(TW_SOURCE_DIR)) {
        std::ifstream in(path, std::ios::binary);
        auto bytes = std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        static constexpr std::string_view kName = "JBIG2Decode";
        // A stream's dictionary stands uncompressed in the file, so a plain byte search spares
        // parsing files that don't hold the name.
        if (std::search(bytes->begin(), bytes->end(), kName.begin(), kName.end()) == bytes->end()) continue;
        auto doc = weft::open_document(bytes, std::nullopt);
        if (!doc) continue;
        for (const auto n : weft::xref_object_numbers(*(*doc)->xref_index, (*doc)->bytes())) {
            const auto object = weft::load_object(**doc, n);
            const auto* stream = object && *object ? (*object)->as<weft::PdfStream>() : nullptr;
            if (!stream || !is_jbig2(*stream)) continue;
            // On equal sizes the earlier image stays: of 500, 900 and 900 bytes, the second is
            // kept.
            if (best && best->image.raw_data().size() >= stream->raw_data().size()) continue;
            // The whole record is replaced, with `globals` emptied, so an earlier image's globals
            // can't be paired with this one.
            best = Found{*doc, *stream, std::nullopt, path.filename().string()};
            if (const auto* entry_value = weft::jbig2_globals_entry(stream->dict)) {
                const auto globals = weft::resolve_reference(**doc, *entry_value);
                if (const auto* g = globals->as<weft::PdfStream>()) best->globals = *g;
            }
        }
    }
    return best;
}

void BM_Jbig2LargestCorpusImage(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the corpus scan to the first call, and it's done before the timed loop.
    static const auto found = largest_image();
    if (!found) {
        state.SkipWithError("no JBIG2 image in the corpus");
        return;
    }
    std::uint64_t pixels = 0;
    for (auto _ : state) {
        const auto image = weft::decode_jbig2_image(found->image, found->globals ? &*found->globals : nullptr,
                                                    {1 << 30, nullptr, {}});
        if (!image) {
            state.SkipWithError("decoding failed");
            return;
        }
        // Widened before multiplying, since a 32-bit product would wrap for a large image: 70000 x
        // 70000 is 4.9 billion, past 2^32.
        pixels += std::uint64_t{image->width} * image->height;
        benchmark::DoNotOptimize(image->data.data());
    }
    state.SetLabel(found->name);
    // A rate counter is divided by the elapsed time of the whole run, so `pixels` has to be the
    // sum over all iterations, not one image's count.
    state.counters["pixels_per_second"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Jbig2LargestCorpusImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
