// A scanned page's worth of JBIG2 generic region (A4 at 600 dpi, template 0, every pixel coded:
// no typical prediction skips blank rows) decoded here, next to the reference tool drawing the page
// that shows it at a few dpi, which is nearly all decoding; then the same region refined into a
// page that differs from it in a few pixels (template 0, every pixel coded), as a refinement of a
// lossy first pass codes it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "jbig2_encoder.hpp"
#include "pdf_from_objects.hpp"
#include "weft-stream-codecs/jbig2.hpp"

namespace {

using weft::test::Picture;

constexpr std::uint32_t kWidth = 4960, kHeight = 7016;  // A4 at 600 dpi

// Lines of words of blocky glyphs between one-inch margins: mostly white, as text pages are.
Picture text_page() {
    Picture page = Picture::blank(kWidth, kHeight);
    std::uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1103515245U + 12345U, state >> 16; };
    for (std::uint32_t line = 600; line + 70 < kHeight - 600; line += 100)
        for (std::uint32_t x = 600; x + 48 < kWidth - 600;) {
            const std::uint32_t glyphs = 2 + next() % 7;
            for (std::uint32_t g = 0; g < glyphs && x + 48 < kWidth - 600; ++g, x += 48) {
                // A 5 x 7 glyph of round dots, about two in five inked: no two rows of a line alike, as in a scan.
                for (std::uint32_t dot = 0; dot < 35; ++dot) {
                    if (next() % 5 >= 2) continue;
                    for (int dy = -4; dy <= 4; ++dy)
                        for (int dx = -4; dx <= 4; ++dx)
                            if (dx * dx + dy * dy <= 14) page.put(x + dot % 5 * 8 + 4 + dx, line + dot / 5 * 10 + 4 + dy, 1);
                }
            }
            x += 40;
        }
    return page;
}

enum class Coding { Generic, Refined };

// The generic region's data: region information, template 0 without typical prediction, the
// default adaptive pixels, the coded picture.
weft::Bytes generic_region(const Picture& page) {
    weft::Bytes region = weft::test::region_info(kWidth, kHeight, 0, 0);
    region.push_back(0x00);
    for (const int at : {3, -1, -3, -1, 2, -2, -2, -2}) region.push_back(static_cast<std::uint8_t>(at));
    weft::test::MqEncoder encoder;
    weft::test::Contexts contexts(1 << 16);
    weft::test::encode_generic(encoder, contexts, page, 0, {3, -1, -3, -1, 2, -2, -2, -2}, false);
    const weft::Bytes coded = encoder.finish();
    region.insert(region.end(), coded.begin(), coded.end());
    return region;
}

// The refinement region's data: `page` refined from `reference`, the page below it, template 0 with its adaptive
// pixels where they are by default, no typical prediction.
weft::Bytes refinement_region(const Picture& page, const Picture& reference) {
    weft::Bytes region = weft::test::region_info(kWidth, kHeight, 0, 0, 4);  // replacing the page's pixels
    region.push_back(0x00);
    for (const int at : {-1, -1, -1, -1}) region.push_back(static_cast<std::uint8_t>(at));
    weft::test::MqEncoder encoder;
    weft::test::Contexts contexts(1 << 13);
    weft::test::encode_refinement(encoder, contexts, page, reference, 0, 0, 0, {-1, -1, -1, -1});
    const weft::Bytes coded = encoder.finish();
    region.insert(region.end(), coded.begin(), coded.end());
    return region;
}

// A pixel of every 97 turned, as a lossless pass corrects a lossy one.
Picture corrected(const Picture& page) {
    Picture out = page;
    for (std::size_t i = 0; i < out.pixels.size(); i += 97) out.pixels[i] ^= 1;
    return out;
}

// The embedded stream: page information, one generic region over the page (and a refinement of
// the page), end of page.
weft::Bytes make_page_stream(Coding coding) {
    const Picture page = text_page();
    weft::Bytes stream;
    weft::test::append_segment(stream, {0, 48, {}, 1, weft::test::page_info(kWidth, kHeight)});
    if (coding == Coding::Generic) {
        weft::test::append_segment(stream, {1, 38, {}, 1, generic_region(page)});
    } else {
        weft::test::append_segment(stream, {1, 38, {}, 1, generic_region(page)});
        weft::test::append_segment(stream, {2, 42, {}, 1, refinement_region(corrected(page), page)});
    }
    weft::test::append_segment(stream, {3, 49, {}, 1, {}});
    return stream;
}

const weft::Bytes& page_stream(Coding coding) {
    static const weft::Bytes generic = make_page_stream(Coding::Generic);
    if (coding == Coding::Generic) return generic;
    static const weft::Bytes refined = make_page_stream(Coding::Refined);
    return refined;
}

std::string label(Coding coding) {
    return coding == Coding::Generic ? "a 4960x7016 generic region" : "a 4960x7016 generic region and its refinement";
}

void decode_page(benchmark::State& state, Coding coding) {
    const weft::Bytes& stream = page_stream(coding);  // coded before the clock starts
    for (auto _ : state) {
        const auto page = weft::jbig2_decode(stream, {}, {1 << 30, nullptr, {}});
        if (page.outcome != weft::Jbig2Outcome::Complete) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(page.data.data());
    }
    state.SetLabel("decode of " + label(coding));
    state.counters["pixels_per_second"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}

// A file with one page that shows the image.
std::filesystem::path page_file(Coding coding) {
    const auto path = std::filesystem::temp_directory_path() / ("jbig2-generic-bench-" + std::to_string(::getpid()) + ".pdf");
    const std::string data(page_stream(coding).begin(), page_stream(coding).end());
    const std::string size = std::to_string(kWidth * 72.0 / 600) + " " + std::to_string(kHeight * 72.0 / 600);
    const std::string content = "q " + std::to_string(kWidth * 72.0 / 600) + " 0 0 " + std::to_string(kHeight * 72.0 / 600) + " 0 0 cm /Im Do Q";
    std::ofstream(path, std::ios::binary) << leafmill_test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size + "] /Contents 4 0 R /Resources << /XObject << /Im 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " + std::to_string(kHeight) +
            " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
            "\nendstream",
    });
    return path;
}

void reference_draw(benchmark::State& state, Coding coding) {
    const auto path = page_file(coding);
    const std::string command = "mutool draw -q -r 4 -F pbm -o /dev/null '" + path.string() + "' 1 >/dev/null 2>&1";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    std::filesystem::remove(path);
    state.SetLabel("mutool draw of the page showing " + label(coding) + ", 4 dpi, whole process");
    state.counters["pixels_per_second"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Jbig2GenericRegion(benchmark::State& state) { decode_page(state, Coding::Generic); }
BENCHMARK(BM_Jbig2GenericRegion)->Unit(benchmark::kMillisecond)->UseRealTime();
void ReferenceJbig2GenericRegion(benchmark::State& state) { reference_draw(state, Coding::Generic); }
BENCHMARK(ReferenceJbig2GenericRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jbig2RefinementRegion(benchmark::State& state) { decode_page(state, Coding::Refined); }
BENCHMARK(BM_Jbig2RefinementRegion)->Unit(benchmark::kMillisecond)->UseRealTime();
void ReferenceJbig2RefinementRegion(benchmark::State& state) { reference_draw(state, Coding::Refined); }
BENCHMARK(ReferenceJbig2RefinementRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
