#pragma once
// Drawing small test files with the page job and with the reference tool, for comparing them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "document/load.hpp"
#include "leafmill/pdf_from_objects.hpp"
#include "leafmill/raster/interpreter_settings.hpp"
#include "leafmill/raster/page_job.hpp"
#include "leafmill/weft-interp/corpus/command_output.hpp"
#include "leafmill/weft-interp/render_compare.hpp"

namespace weft::test {

inline std::string stream_object(const std::string& data, const std::string& entries = "") {
    return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data + "\nendstream";
}

// A one-page file: catalog, pages, the page (with `page_entries`), its content, then `extra`
// objects numbered from 5.
inline std::string one_page_file(const std::string& content, const std::string& page_entries, const std::vector<std::string>& extra = {},
                                 const std::string& media_box = "[0 0 200 200]") {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox " + media_box + " /Contents 4 0 R " + page_entries + " >>",
                                        stream_object(content)};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return leafmill_test::pdf_from_objects(objects);
}

inline std::filesystem::path write_temp_file(const std::string& name, const std::string& bytes) {
    const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline SharedParser parse_bytes(const std::string& bytes) {
    auto parsed = parse_with_renderer(std::make_shared<const Bytes>(bytes.begin(), bytes.end()), "");
    return parsed ? *parsed : nullptr;
}

// The page job's result for page `page` (from 0) at `scale`, drawn with what `cache` kept of the
// document's pages drawn with it before, as one worker draws them.
inline leafmill::PageResult render_job_with(const ParsedDocument& document, InterpreterCache& cache, float scale,
                                            std::optional<leafmill::TileRect> tile = std::nullopt, std::uint64_t page = 0) {
    const leafmill::RenderOptions options;
    const auto settings = leafmill::make_interpreter_settings(options);
    leafmill::PageJob job;
    job.page = page;
    job.scale = scale;
    job.tag = static_cast<std::uint64_t>(scale * 65536);
    job.tile = tile;
    return leafmill::run_page_job(document, cache, settings, options, job);
}

// The page job's result for page 1 (index 0) at `scale`, or a tile of it.
inline leafmill::PageResult render_job(const ParsedDocument& document, float scale, std::optional<leafmill::TileRect> tile = std::nullopt,
                                       std::uint64_t page = 0) {
    InterpreterCache cache;
    return render_job_with(document, cache, scale, tile, page);
}

inline RgbImage image_of(const leafmill::PageResult& result) {
    return image_from_rgba(reinterpret_cast<const std::uint8_t*>(result.pixels.data()), result.width, result.height);
}

// Page 1 of `file` drawn at `scale`, and how much `count` (a count the calling thread keeps) rose
// while it was drawn.
struct CountedDrawing {
    std::uint64_t counted = 0;
    RgbImage image;
};

template <class Count>
CountedDrawing draw_counted(const std::string& file, float scale, Count count) {
    const auto document = parse_bytes(file);
    EXPECT_TRUE(document);
    if (!document) return {};
    const std::uint64_t before = count();
    const auto result = render_job(*document, scale);
    EXPECT_FALSE(result.message);
    return {count() - before, image_of(result)};
}

// The two reference tools' drawings of page 1 at 72 dpi, those that could be made.
inline std::vector<RgbImage> reference_renders(const std::filesystem::path& file) {
    const std::string in = corpus::quoted(file.string()), stem = file.string() + "-ref";
    corpus::command_output("mutool draw -q -r 72 -o " + corpus::quoted(stem + "-m.png") + " " + in + " 1 >/dev/null 2>&1");
    corpus::command_output("pdftoppm -r 72 -cropbox -png -singlefile " + in + " " + corpus::quoted(stem + "-p") + " >/dev/null 2>&1");
    std::vector<RgbImage> images;
    for (const auto& png : {stem + "-m.png", stem + "-p.png"}) {
        if (auto image = read_png(png)) images.push_back(std::move(*image));
        std::filesystem::remove(png);
    }
    return images;
}

// Pixels darker or more coloured than near-white.
inline std::size_t marked_pixels(const RgbImage& image) {
    std::size_t marked = 0;
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        marked += std::min({image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]}) < 192;
    return marked;
}

}  // namespace weft::test
