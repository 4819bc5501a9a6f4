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

// The page job's result for page 1 (index 0) at `scale`, or a tile of it.
inline leafmill::PageResult render_job(const ParsedDocument& document, float scale, std::optional<leafmill::TileRect> tile = std::nullopt,
                                       std::uint64_t page = 0) {
    const leafmill::RenderOptions options;
    const auto settings = leafmill::make_interpreter_settings(options);
    InterpreterCache cache;
    leafmill::PageJob job;
    job.page = page;
    job.scale = scale;
    job.tag = static_cast<std::uint64_t>(scale * 65536);
    job.tile = tile;
    return leafmill::run_page_job(document, cache, settings, options, job);
}

inline RgbImage image_of(const leafmill::PageResult& result) {
    return image_from_rgba(reinterpret_cast<const std::uint8_t*>(result.pixels.data()), result.width, result.height);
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

enum class Agreement { WithEither, WithBoth };

// Draws page 1 of `bytes` here and with the reference tools: the page must show something and
// agree with one of them (or, where they agree with each other, with both) within the render
// difference.
inline void expect_agreement(const std::string& name, const std::string& bytes, Agreement agreement = Agreement::WithEither) {
    const auto file = write_temp_file("raster-" + name, bytes);
    const auto references = reference_renders(file);
    if (references.empty()) GTEST_SKIP() << "no reference tool";
    const auto document = parse_bytes(bytes);
    ASSERT_TRUE(document);
    const auto result = render_job(*document, 1);
    ASSERT_FALSE(result.message) << *result.message;
    const auto ours = image_of(result);
    EXPECT_GT(marked_pixels(references[0]), 200u);  // the case draws something
    const auto d = best_difference(ours, references);
    ASSERT_TRUE(d) << name << ": " << ours.width << " x " << ours.height << " pixels here, " << references[0].width << " x " << references[0].height << " there";
    EXPECT_LE(*d, 0.01) << name << ": " << marked_pixels(ours) << " marked pixels here, " << marked_pixels(references[0]) << " there";
    if (agreement == Agreement::WithBoth) {
        EXPECT_EQ(references.size(), 2u) << name;
        for (const auto& reference : references) EXPECT_LE(render_difference(ours, reference).value_or(1), 0.01) << name;
    }
    if (!::testing::Test::HasFailure()) std::filesystem::remove(file);  // a failing case's file stays for a look
}

}  // namespace weft::test
