// Eight threads loading every object of shared documents at once see what one thread sees.
#include <thread>

#include "corpus/corpus_support.hpp"
#include "cos/document/objects.hpp"
#include "cos/document/open.hpp"
#include "cos/write_object.hpp"

namespace weft::test {
namespace {

constexpr unsigned kThreads = 8;

// Files with object streams, indirect lengths and repairs; any that are missing are skipped.
const std::vector<std::string> kFiles = {
    "pdfjs/freeculture.pdf",
    "pdfjs/issue5280.pdf",
    "qpdf/qpdf_qtest_qpdf__good18.pdf",
    "pdfjs/tracemonkey_annotation_on_page_8.pdf",
    "qpdf/qpdf_qtest_qpdf__obj0.pdf",
    "qpdf/qpdf_qtest_qpdf__compress-objstm-xref.pdf",
};

// Gives one text per number, in the order given. A failed load contributes its error message, so
// failures are compared between threads as well.
std::vector<std::string> load_all(const PdfDocument& doc, const std::vector<std::uint32_t>& numbers) {
    std::vector<std::string> texts;
    texts.reserve(numbers.size());
    for (const auto n : numbers) {
        const auto loaded = load_object(doc, n);
        texts.push_back(loaded ? write_pdf_syntax(**loaded) : pdf_error_message(loaded.error()));
    }
    return texts;
}

TEST(ConcurrentLoad, EightThreadsSeeTheSameObjectsAsOne) {
    std::size_t checked = 0;
    for (const auto& name : kFiles) {
        const auto path = corpus_dir() / name;
        if (!std::filesystem::exists(path)) continue;
        const SharedBuffer file = read_whole_file(path);
        const auto single = open_document(file, std::nullopt);
        // The threads get a document of their own: the expected texts come from `single`, so no
        // `load_all` has run on `shared` when they start.
        const auto shared = open_document(file, std::nullopt);
        ASSERT_TRUE(single && shared) << name;
        const auto numbers = xref_object_numbers(*(*single)->xref_index, (*single)->bytes());
        const auto expected = load_all(**single, numbers);
        std::vector<std::vector<std::string>> seen(kThreads);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop goes on changing it while the thread runs.
            threads.emplace_back([&, t] {
                // Each thread walks the objects from its own starting point, so loads overlap.
                std::vector<std::uint32_t> order(numbers);
                // With 10 numbers, thread 3 starts at index 10 * 3 / 8 = 3.
                std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(order.size() * t / kThreads), order.end());
                const auto texts = load_all(**shared, order);
                std::vector<std::string> back(texts.size());
                // Undoes the rotation so the texts line up with `expected`: for thread 3 of 10
                // numbers, texts[0] goes back to index 3. With no numbers the loop does not run,
                // so the modulo never sees a zero.
                for (std::size_t i = 0; i < order.size(); ++i)
                    back[(i + order.size() * t / kThreads) % order.size()] = texts[i];
                // Each thread writes only its own slot of a vector sized beforehand, so no lock is
                // needed; the joins below come before any slot is read.
                seen[t] = std::move(back);
            });
        }
        for (auto& thread : threads) thread.join();
        for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << name << " thread " << t;
        ++checked;
    }
    // One file that is present is enough for the test to count; it is skipped only when none was
    // found.
    if (checked == 0) GTEST_SKIP() << "no corpus at " << corpus_dir();
}

}  // namespace
}  // namespace weft::test
