// Single pages of the kinds that draw through their own paths, made here: a page of curved Coons
// patches in random colours, a page of a triangle mesh, and a photo-sized image in an embedded RGB
// profile; with the corpus's page of a mesh behind text. Each is drawn by `weft pool --no-hash
// --threads 1` and by `mutool draw` writing raw PAM to /dev/null, at 150 dpi, process against
// process, both pinned to one core (the last this process may use), the sides turning in each
// round so a shared machine's load falls on both alike.
#include <benchmark/benchmark.h>

#include <lcms2.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "corpus/corpus_sample.hpp"
#include "pdf_from_objects.hpp"
#include "process_run.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kScale = std::to_string(150.0 / 72.0);

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

std::string stream_object(const std::string& dict, const std::string& data) {
    const std::string packed = deflated(data);
    return "<< " + dict + " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream";
}

// A letter-sized page whose content is `content`, its resources `resources`, then `more` objects from 5 on.
std::string page_file(const std::string& content, const std::string& resources, const std::vector<std::string>& more) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources " + resources + " >>",
                                        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    objects.insert(objects.end(), more.begin(), more.end());
    return leafmill_test::pdf_from_objects(objects);
}

struct Bits {
    std::string bytes;
    void coordinate(double v) {  // 32 bits over 0..1000
        const auto code = static_cast<std::uint32_t>(std::clamp(v, 0.0, 1000.0) / 1000 * 4294967295.0);
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(code >> shift));
    }
    void byte(std::uint32_t v) { bytes.push_back(static_cast<char>(v & 0xFF)); }
};

std::uint32_t next_random(std::uint32_t& state) { return state = state * 1103515245U + 12345U, state >> 16; }

const std::string kMeshEntries = "/ColorSpace /DeviceRGB /BitsPerCoordinate 32 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1000 0 1000 0 1 0 1 0 1]";

// `cell(x0, y0, w, h)` for each cell of a grid of `columns` x `rows` over the page.
template <class Cell>
void for_each_cell(int columns, int rows, Cell cell) {
    const double w = 612.0 / columns, h = 792.0 / rows;
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j) cell(i * w, j * h, w, h);
}

// 8 x 10 Coons patches over the page, their sides waved, each corner a random colour.
std::string coons_page() {
    Bits data;
    std::uint32_t state = 7;
    for_each_cell(8, 10, [&](double x0, double y0, double w, double h) {
        data.byte(0);
        std::vector<std::pair<double, double>> boundary;
        for (int k = 0; k < 4; ++k) boundary.emplace_back(x0, y0 + h * k / 3);
        for (int k = 1; k < 4; ++k) boundary.emplace_back(x0 + w * k / 3, y0 + h);
        for (int k = 2; k >= 0; --k) boundary.emplace_back(x0 + w, y0 + h * k / 3);
        for (int k = 2; k > 0; --k) boundary.emplace_back(x0 + w * k / 3, y0);
        for (const auto& [x, y] : boundary) {
            data.coordinate(x + 10 * std::sin(y / 37));
            data.coordinate(y + 10 * std::sin(x / 53));
        }
        for (int k = 0; k < 12; ++k) data.byte(next_random(state));
    });
    return page_file("/Sh0 sh", "<< /Shading << /Sh0 5 0 R >> >>", {stream_object("/ShadingType 6 " + kMeshEntries, data.bytes)});
}

// Two triangles in each cell of a 24 x 30 grid over the page, each vertex a random colour.
std::string triangles_page() {
    Bits data;
    std::uint32_t state = 11;
    for_each_cell(24, 30, [&](double x0, double y0, double w, double h) {
        const std::pair<double, double> corners[6] = {{x0, y0}, {x0 + w, y0}, {x0, y0 + h}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
        for (const auto& [x, y] : corners) {
            data.byte(0);
            data.coordinate(x);
            data.coordinate(y);
            for (int k = 0; k < 3; ++k) data.byte(next_random(state));
        }
    });
    return page_file("/Sh0 sh", "<< /Shading << /Sh0 5 0 R >> >>", {stream_object("/ShadingType 4 " + kMeshEntries, data.bytes)});
}

// A 2000 x 2000 image of smooth ramps and a pattern over the page, in an embedded sRGB profile.
std::string icc_image_page() {
    constexpr int kSide = 2000;
    std::string pixels(std::size_t{kSide} * kSide * 3, '\0');
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            char* p = pixels.data() + (std::size_t{static_cast<unsigned>(y)} * kSide + static_cast<unsigned>(x)) * 3;
            p[0] = static_cast<char>(x * 255 / kSide);
            p[1] = static_cast<char>(y * 255 / kSide);
            p[2] = static_cast<char>((x ^ y) & 0xFF);
        }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::string profile(size, '\0');
    cmsSaveProfileToMem(srgb, profile.data(), &size);
    cmsCloseProfile(srgb);
    const std::string side = std::to_string(kSide);
    return page_file("q 612 0 0 792 0 0 cm /Im Do Q", "<< /XObject << /Im 5 0 R >> >>",
                     {stream_object("/Type /XObject /Subtype /Image /Width " + side + " /Height " + side +
                                        " /ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8",
                                    pixels),
                      stream_object("/N 3 /Alternate /DeviceRGB", profile)});
}

// The file, written once into the temporary folder.
fs::path made(const std::string& name, std::string (*make)()) {
    const fs::path path = fs::temp_directory_path() / ("page-kinds-" + std::to_string(::getpid()) + "-" + name + ".pdf");
    if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << make();
    return path;
}

// Pins this process, and so the processes it starts, to the last core it may run on.
void pin_to_one_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

std::vector<std::string> weft_command(const fs::path& file) {
    return {WEFT_BINARY, "pool", file.string(), "--threads", "1", "--scale", kScale, "--no-hash"};
}
std::vector<std::string> mutool_command(const fs::path& file) {
    return {"mutool", "draw", "-q", "-r", "150", "-F", "pam", "-o", "/dev/null", file.string()};
}

// One side's runs of the page; the other side's run of each round goes before or after it in turn.
void draw_page(benchmark::State& state, const fs::path& file, bool reference) {
    if (!fs::exists(file)) {
        state.SkipWithError("the page is absent");
        return;
    }
    pin_to_one_core();
    bool first = reference;
    for (auto _ : state) {
        state.PauseTiming();
        if (first) bench::run_process(reference ? weft_command(file) : mutool_command(file));
        state.ResumeTiming();
        const auto run = bench::run_process(reference ? mutool_command(file) : weft_command(file));
        if (run.exit_status != 0) {
            state.SkipWithError("the drawing failed");
            return;
        }
        state.PauseTiming();
        if (!first) bench::run_process(reference ? weft_command(file) : mutool_command(file));
        state.ResumeTiming();
        first = !first;
    }
    state.SetLabel(file.filename().string() + ", page 1 at 150 dpi, one worker, drawing only, whole process");
}

fs::path coons_file() { return made("coons", coons_page); }
fs::path triangles_file() { return made("triangles", triangles_page); }
fs::path icc_file() { return made("icc-image", icc_image_page); }
fs::path corpus_mesh_file() { return corpus::pdf_dir(TW_SOURCE_DIR) / "pdfjs" / "issue2948.pdf"; }

void WeftCoonsPatchPage(benchmark::State& state) { draw_page(state, coons_file(), false); }
void ReferenceCoonsPatchPage(benchmark::State& state) { draw_page(state, coons_file(), true); }
void WeftTriangleMeshPage(benchmark::State& state) { draw_page(state, triangles_file(), false); }
void ReferenceTriangleMeshPage(benchmark::State& state) { draw_page(state, triangles_file(), true); }
void WeftIccImagePage(benchmark::State& state) { draw_page(state, icc_file(), false); }
void ReferenceIccImagePage(benchmark::State& state) { draw_page(state, icc_file(), true); }
void WeftCorpusMeshPage(benchmark::State& state) { draw_page(state, corpus_mesh_file(), false); }
void ReferenceCorpusMeshPage(benchmark::State& state) { draw_page(state, corpus_mesh_file(), true); }

BENCHMARK(WeftCoonsPatchPage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceCoonsPatchPage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WeftTriangleMeshPage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceTriangleMeshPage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WeftIccImagePage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceIccImagePage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WeftCorpusMeshPage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceCorpusMeshPage)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& name : {"coons", "triangles", "icc-image"})
        fs::remove(fs::temp_directory_path() / ("page-kinds-" + std::to_string(::getpid()) + "-" + name + ".pdf"));
}
