// Every JBIG2 image of the corpus decodes to its declared /Width x /Height; damaged ones keep
// what was decoded and say so through the warning sink.
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "corpus/corpus_support.hpp"
#include "cos/document/objects.hpp"
#include "cos/document/open.hpp"
#include "filters/filter_chain.hpp"
#include "filters/jbig2_image.hpp"

namespace weft::test {
namespace {

// A cheap test on the raw bytes that spares opening most unrelated files. A filter name that
// stands only inside a compressed object stream is not seen, and such a file is passed over.
bool mentions_jbig2(const Bytes& file) {
    static constexpr std::string_view kName = "JBIG2Decode";
    return std::search(file.begin(), file.end(), kName.begin(), kName.end()) != file.end();
}

// The last filter decides, since filters are listed in decoding order and earlier ones merely
// unwrap the coded data: [/ASCIIHexDecode /JBIG2Decode] qualifies. A missing or non-name /Subtype
// does not.
bool is_jbig2_image(const PdfStream& stream) {
    const auto* subtype = stream.dict.get("Subtype");
    const auto* name = subtype ? subtype->as<PdfName>() : nullptr;
    if (!name || std::string_view(reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size()) != "Image")
        return false;
    const auto names = filter_names(stream.dict);
    return names && !names->empty() && filter_kind_of(names->back()) == FilterKind::JBIG2Decode;
}

TEST(Jbig2Corpus, EveryImageDecodesToItsDeclaredSize) {
    const auto files = corpus::all_pdf_files();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    std::mutex mutex;
    std::size_t images = 0;
    std::vector<std::string> damaged, failures;
    // The corpus's bitmap-*.pdf files code one picture with each JBIG2 tool in turn, so
    // they must all decode to the same pixels.
    std::unordered_map<Bytes, std::vector<std::string>, BytesHash> same_picture;
    for_each_parallel<std::filesystem::path>(files, [&](const std::filesystem::path& path) {
        const SharedBuffer file = read_whole_file(path);
        // Returning ends the work for this file only; the thread then takes the next one.
        if (!mentions_jbig2(*file)) return;
        const auto doc = open_document(file, std::nullopt);
        if (!doc) return;
        const PdfDocument& d = **doc;
        for (const auto n : xref_object_numbers(*d.xref_index, d.bytes())) {
            const auto object = load_object(d, n);
            // Two checks are needed: the load may have failed, and a successful one may still hold
            // no object.
            const auto* stream = object && *object ? (*object)->as<PdfStream>() : nullptr;
            if (!stream || !is_jbig2_image(*stream)) continue;
            const std::string name = path.filename().string() + " object " + std::to_string(n);
            // Declared outside the if because the decoder gets a bare pointer into this object,
            // which must live until the call returns. It stays null without a globals entry, and
            // the decoder then gets nullptr.
            SharedObject globals;
            if (const PdfObject* entry = jbig2_globals_entry(stream->dict)) globals = resolve_reference(d, *entry);
            std::vector<std::string> warnings;
            // The sink copies the text into a list that belongs to this one image, so a warning
            // can be tied to the image it came from.
            Jbig2Options options{1 << 30, nullptr, [&](std::string_view w) { warnings.emplace_back(w); }};
            const auto image = decode_jbig2_image(*stream, globals ? globals->as<PdfStream>() : nullptr, options);
            // Taken only after decoding, so that images decode in parallel, and held to the end of
            // the loop body because the counter, the lists and the picture map are all shared.
            const std::lock_guard lock(mutex);
            ++images;
            if (!image) {
                failures.push_back(name + ": " + pdf_error_message(image.error()));
                continue;
            }
            // A missing entry becomes -1, which no decoded size equals, so it is reported as a
            // mismatch.
            const auto width = integer_entry(stream->dict, "Width").value_or(-1);
            const auto height = integer_entry(stream->dict, "Height").value_or(-1);
            if (image->width != width || image->height != height)
                failures.push_back(name + ": decoded " + std::to_string(image->width) + "x" + std::to_string(image->height) +
                                   ", declared " + std::to_string(width) + "x" + std::to_string(height));
            // Rows hold one bit per pixel and are padded to whole bytes: a width of 17 takes 3
            // bytes, so 10 rows take 30.
            if (image->data.size() != (image->width + 7) / 8 * std::size_t{image->height})
                failures.push_back(name + ": data size does not match the page");
            // The pixel data itself is the key, so files that decode alike share an entry and a
            // deviating one adds a second.
            if (path.filename().string().starts_with("bitmap-")) same_picture[image->data].push_back(name);
            if (image->damaged) {
                if (warnings.empty()) failures.push_back(name + ": damaged without a warning");
                damaged.push_back(name + ": " + warnings.back());
            }
        }
    });
    for (const auto& line : damaged) std::cout << "damaged, decoded in part: " << line << "\n";
    for (const auto& line : failures) ADD_FAILURE() << line;
    std::cout << images << " JBIG2 images decoded\n";
    // At most one, not exactly one, so a corpus without those files passes this check.
    EXPECT_LE(same_picture.size(), 1U) << "the bitmap-* files decode to " << same_picture.size() << " different pictures";
    if (same_picture.size() > 1)
        for (const auto& [data, names] : same_picture) std::cout << names.size() << " decode like " << names.front() << "\n";
    // A lower bound, because files that do not mention the filter or do not open are passed over
    // silently and could otherwise leave the test with nothing to check.
    EXPECT_GE(images, 70U);
}

}  // namespace
}  // namespace weft::test
