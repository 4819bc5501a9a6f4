// pdf_page_previews: drawing and storing pages as JPEG files per document version, serving them back
// without PDFium, replacing older versions, pruning to sixteen folders without following links, and
// leaving out only the pages that cannot be drawn.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/pdfium_dir.hpp"
#include "json/json.hpp"
#include "leafmill/weft-interp/corpus/command_output.hpp"
#include "pdfium_test_support.hpp"
#include "support/read_file.hpp"
#include "viewer/page_previews.hpp"
#include "viewer/pdfium_commands.hpp"
#include "viewer/pdfium_library.hpp"
#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

namespace fs = std::filesystem;
using Records = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

// The example tables of the JPEG standard, in natural order.
constexpr std::array<int, 64> kLuminanceTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,  69,  56,
    14, 17, 22, 29, 51,  87,  80,  62,  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry k is the natural, row-by-row index of the k-th coefficient in the file: entry 2 is 8, the
// first value of the second row.
constexpr std::array<int, 64> kZigZag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A table scaled to quality 70 as the IJG library does, in the file's zig-zag order.
std::vector<std::uint8_t> quality_70(const std::array<int, 64>& table) {
  std::vector<std::uint8_t> scaled;
  // Quality 70 gives a scale of 200 - 2 * 70 = 60 percent, and adding 50 before the division
  // rounds to nearest. So 16 becomes (960 + 50) / 100 = 10, and 99 becomes 59. The clamp keeps
  // each entry within 1 to 255, as a zero divisor is not allowed and the entries are single bytes.
  for (const int at : kZigZag) scaled.push_back(static_cast<std::uint8_t>(std::clamp((table[static_cast<std::size_t>(at)] * 60 + 50) / 100, 1, 255)));
  return scaled;
}

// Skips the byte holding the table's class and id, then takes the 16 counts of codes of length 1
// to 16. The table must have at least 17 bytes.
std::vector<std::uint8_t> huffman_counts(const std::vector<std::uint8_t>& table) { return {table.begin() + 1, table.begin() + 17}; }

// Keeps order and duplicates, since the tests check both.
std::vector<std::uint32_t> pages_of(const Records& records) {
  std::vector<std::uint32_t> pages;
  for (const auto& record : records) pages.push_back(record.first);
  return pages;
}

// Every entry under `folder` with its last-write time.
std::map<fs::path, fs::file_time_type> snapshot(const fs::path& folder) {
  std::map<fs::path, fs::file_time_type> entries;
  // Covers the entries below the folder but not the folder itself. A file written again shows as a
  // new time, and a temporary file made and removed in a subfolder shows in that subfolder's time.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) entries[entry.path()] = fs::last_write_time(entry.path());
  return entries;
}

// Lists one level only, and a link appears under its own name.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class PagePreviews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("TW_PDFIUM_DIR");
    set_pdfium_resource_dir(test::stand_in_pdfium_dir());
  }
  // A failed call is reported here and comes back as no records, so tests that go on to index the
  // records assert the page list or the size first.
  Records previews(const fs::path& pdf, const std::vector<std::uint32_t>& pages) {
    auto body = test::call_bytes(pdfium_commands(), "pdf_page_previews", {{"path", pdf.string()}, {"pages", pages}});
    EXPECT_TRUE(body.has_value()) << body.error();
    return body ? test::preview_records_of(*body) : Records{};
  }
  fs::path letter_pdf(const std::string& name, std::size_t pages = 3) {
    const auto file = data.app() / name;
    test::write_file(file, test::pdf_with_page_sizes(std::vector<std::pair<double, double>>(pages, {612, 792})));
    return file;
  }
  fs::path root() const { return data.app() / kPreviewRootName; }
  test::DataFolder data;
};

// The request covers three rules at once: the answer follows the asked order, a page asked for
// twice is answered twice, and page 0, which does not exist, is left out without failing the call.
TEST_F(PagePreviews, MissingPagesAreDrawnStoredAndAnsweredInOrder) {
  const auto pdf = letter_pdf("a.pdf");
  const auto records = previews(pdf, {3, 1, 1, 0});
  EXPECT_EQ(pages_of(records), (std::vector<std::uint32_t>{3, 1, 1}));
  const auto folder = root() / test::preview_folder_name(pdf);
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"1.jpg", "3.jpg"}));
  // The document's folder is the only entry, so nothing temporary is left beside it.
  EXPECT_EQ(names_in(root()).size(), 1u);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].second, records[2].second) << "drawing is deterministic";

  const auto jpeg = test::read_jpeg_markers(records[0].second);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_TRUE(jpeg->jfif);
  // A JPEG starts with its start-of-image marker at index 0, so index 1 is the first real segment.
  EXPECT_EQ(jpeg->markers[1], 0xE0) << "JFIF comes first";
  EXPECT_NE(std::find(jpeg->markers.begin(), jpeg->markers.end(), 0xC0), jpeg->markers.end()) << "baseline";
  // No extended sequential frame, no progressive frame and no restart interval.
  for (const std::uint8_t other : {0xC1, 0xC2, 0xDD}) EXPECT_EQ(std::find(jpeg->markers.begin(), jpeg->markers.end(), other), jpeg->markers.end());
  EXPECT_EQ(jpeg->width, 640);
  // 640 * 792 / 612 = 828.2, rounded to 828.
  EXPECT_EQ(jpeg->height, 828);
  // Luminance has two samples each way for one of each colour component, so colour is stored at
  // half the width and height.
  EXPECT_EQ(jpeg->sampling, (std::vector<std::uint8_t>{0x22, 0x11, 0x11}));
  EXPECT_EQ(jpeg->dqt.at(0), quality_70(kLuminanceTable));
  EXPECT_EQ(jpeg->dqt.at(1), quality_70(kChrominanceTable));
  ASSERT_EQ(jpeg->dht.size(), 4u);
  // Number of codes per length for the standard tables: luminance DC and AC, then chrominance DC
  // and AC. The AC rows each add up to 162 codes. Tables optimised for the image would generally
  // have other counts.
  const std::vector<std::vector<std::uint8_t>> standard_counts = {
      {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},      {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
      {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},      {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
  std::vector<std::vector<std::uint8_t>> counts;
  for (const auto& table : jpeg->dht) counts.push_back(huffman_counts(table));
  // The order of the tables in the file does not matter, so they are compared as a set.
  EXPECT_THAT(counts, ::testing::UnorderedElementsAreArray(standard_counts));

  if (!test::tool_installed("djpeg")) {
    std::cerr << "djpeg is not installed: its check is skipped (the markers were read above)\n";
    return;
  }
  // Twice verbose, djpeg also prints each quantisation table, in natural order.
  const auto verbose = corpus::command_output("djpeg -verbose -verbose -outfile /dev/null '" + (folder / "3.jpg").string() + "' 2>&1");
  EXPECT_NE(verbose.find("Start Of Frame 0xc0: width=640, height=828, components=3"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("Component 1: 2hx2v q=0"), std::string::npos) << verbose;
  // Reads the 64 numbers that follow the table's header line. If the header is not found the
  // stream is empty and the values stay 0, which cannot match, as every scaled entry is at least
  // 1.
  const auto printed_table = [&verbose](int id) {
    const auto header = verbose.find(fmt::format("Define Quantization Table {}", id));
    std::istringstream rows(header == std::string::npos ? std::string() : verbose.substr(verbose.find('\n', header) + 1));
    std::vector<int> values(64);
    for (auto& value : values) rows >> value;
    return values;
  };
  const auto natural_quality_70 = [](const std::array<int, 64>& table) {
    std::vector<int> scaled;
    for (const int value : table) scaled.push_back(std::clamp((value * 60 + 50) / 100, 1, 255));
    return scaled;
  };
  EXPECT_EQ(printed_table(0), natural_quality_70(kLuminanceTable)) << verbose;
  EXPECT_EQ(printed_table(1), natural_quality_70(kChrominanceTable)) << verbose;
}

TEST_F(PagePreviews, CachedPagesAreServedWithoutPdfiumOrWrites) {
  const auto pdf = letter_pdf("a.pdf");
  const auto drawn = previews(pdf, {3, 1});
  const auto before = snapshot(root());
  // Taken after the first drawing, so an unchanged count proves the second request never reached
  // PDFium.
  const auto calls = pdfium_calls_made();
  const auto cached = previews(pdf, {1, 3});
  EXPECT_EQ(pdfium_calls_made(), calls);
  EXPECT_EQ(snapshot(root()), before);
  ASSERT_EQ(pages_of(cached), (std::vector<std::uint32_t>{1, 3}));
  // The two requests list the pages in opposite order, so page 1 is first here and second in the
  // drawn answer.
  EXPECT_EQ(cached[0].second, drawn[1].second);

  // A damaged page file is answered as it is; a missing one is drawn and comes after the cached.
  const auto folder = root() / test::preview_folder_name(pdf);
  // Bytes no drawing could produce show that the answer comes from the stored file.
  test::write_file(folder / "1.jpg", "damaged");
  fs::remove(folder / "3.jpg");
  // Page 3 is asked for first, so the answer 1, 3 shows that cached pages go ahead of drawn ones
  // whatever the asked order.
  const auto mixed = previews(pdf, {3, 1});
  ASSERT_EQ(pages_of(mixed), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(std::string(mixed[0].second.begin(), mixed[0].second.end()), "damaged");
  EXPECT_TRUE(fs::exists(folder / "3.jpg"));

  EXPECT_TRUE(previews(pdf, {}).empty());
  const auto other = letter_pdf("b.pdf");
  EXPECT_TRUE(previews(other, {}).empty());
  EXPECT_FALSE(fs::exists(root() / test::preview_folder_name(other))) << "nothing to draw creates no folder";
}

TEST_F(PagePreviews, ANewVersionReplacesTheOldFolder) {
  const auto pdf = letter_pdf("a.pdf");
  previews(pdf, {1});
  // The folder name depends on the PDF's last-write time, so the old name has to be taken before
  // the time is changed.
  const auto old_folder = root() / test::preview_folder_name(pdf);
  fs::last_write_time(pdf, fs::last_write_time(pdf) + std::chrono::seconds(10));
  previews(pdf, {1});
  EXPECT_FALSE(fs::exists(old_folder));
  EXPECT_TRUE(fs::exists(root() / test::preview_folder_name(pdf) / "1.jpg"));
}

TEST_F(PagePreviews, SixteenFoldersAreKeptAndLinksAreNeverFollowed) {
  fs::create_directories(root());
  const auto now = fs::file_time_type::clock::now();
  // Sixteen older folders, the oldest first; a loose file; a link to a folder outside that is oldest of all.
  for (int i = 0; i < 16; ++i) {
    const auto folder = root() / fmt::format("{:016x}-1-{}", i, i);
    fs::create_directories(folder);
    // Folder i is 100 - i hours old, which makes folder 0 the oldest of the sixteen and folder 15
    // the newest.
    fs::last_write_time(folder, now - std::chrono::hours(100 - i));
  }
  test::write_file(root() / "loose.txt", "stays");
  const auto outside = data.root / "kept";
  fs::create_directories(outside);
  test::write_file(outside / "1.jpg", "outside");
  // Set after 1.jpg is written, because adding a file to a folder updates the folder's own time.
  fs::last_write_time(outside, now - std::chrono::hours(1000));
  fs::create_directory_symlink(outside, root() / "ffffffffffffffff-1-1");

  // Drawing adds one more folder and sets off the pruning. Sixteen folders, the link and the new
  // folder make eighteen, so two must go: the link and folder 0. Folder 1 is the first to stay,
  // and the loose file is not counted.
  previews(letter_pdf("a.pdf"), {1});
  const auto names = names_in(root());
  EXPECT_EQ(names.size(), 16u + 1u) << "sixteen folders and the loose file";
  EXPECT_FALSE(names.contains("ffffffffffffffff-1-1")) << "the oldest, a link, is removed";
  EXPECT_FALSE(names.contains(fmt::format("{:016x}-1-0", 0))) << "the oldest real folder goes too";
  EXPECT_TRUE(names.contains(fmt::format("{:016x}-1-1", 1)));
  EXPECT_TRUE(names.contains("loose.txt"));
  EXPECT_TRUE(fs::exists(outside / "1.jpg")) << "what the link led to stays";
}

TEST_F(PagePreviews, AnEarlierVersionThatIsALinkLosesOnlyTheLink) {
  const auto pdf = letter_pdf("a.pdf");
  const auto name = test::preview_folder_name(pdf);
  const auto outside = data.root / "elsewhere";
  fs::create_directories(outside);
  test::write_file(outside / "1.jpg", "outside");
  fs::create_directories(root());
  // The first 16 characters of the name stay the same for one document and the rest marks its
  // version, so this link looks like an older version of the same PDF.
  fs::create_directory_symlink(outside, root() / (name.substr(0, 16) + "-1-1"));
  previews(pdf, {1});
  // fs::exists follows links, and the target is still there, so a false answer means the link
  // itself is gone.
  EXPECT_FALSE(fs::exists(root() / (name.substr(0, 16) + "-1-1")));
  EXPECT_TRUE(fs::exists(outside / "1.jpg"));
}

// Page 2 is 360 times as tall as wide. At 640 pixels wide it would need 230400 rows, and a JPEG
// cannot state more than 65535. It is asked for first, to show that its failure does not stop page
// 1 from being drawn and stored.
TEST_F(PagePreviews, OnlyThePageThatCannotBeKeptIsLeftOut) {
  const auto pdf = data.app() / "mixed.pdf";
  test::write_file(pdf, test::pdf_with_page_sizes({{612, 792}, {40, 14400}}));
  EXPECT_EQ(pages_of(previews(pdf, {2, 1})), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(names_in(root() / test::preview_folder_name(pdf)), (std::set<std::string>{"1.jpg"}));
}

TEST_F(PagePreviews, ConcurrentDrawsOfOnePageKeepApart) {
  const auto pdf = letter_pdf("a.pdf", 1);
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The answers are read after every thread has been joined.
  std::vector<Records> answers(4);
  for (std::size_t i = 0; i < answers.size(); ++i) threads.emplace_back([&, i] { answers[i] = previews(pdf, {1}); });
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) ASSERT_EQ(pages_of(answer), (std::vector<std::uint32_t>{1}));
  const auto folder = root() / test::preview_folder_name(pdf);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"1.jpg"})) << "no temporary file is left";
  const std::string stored = tw::test::read_file(folder / "1.jpg");
  // Drawing the same page gives the same bytes, so the stored file must match the first answer
  // whichever thread wrote it last.
  EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), answers[0][0].second);
}

TEST_F(PagePreviews, RefusalsComeBeforeAnyWork) {
  const auto outside = data.root / "outside.pdf";
  test::write_file(outside, test::pdf_with_page_sizes({{612, 792}}));
  auto reply = test::call_bytes(pdfium_commands(), "pdf_page_previews", {{"path", outside.string()}, {"pages", {1}}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "refused: path is outside the app data directory");
  // The path is still outside the data folder, yet the error names the pages argument: arguments
  // are parsed before the path is checked.
  auto bad = test::call_bytes(pdfium_commands(), "pdf_page_previews", {{"path", outside.string()}, {"pages", {-1}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("invalid args `pages` for command `pdf_page_previews`")) << bad.error();
  // Neither refusal may leave even an empty preview folder behind.
  EXPECT_FALSE(fs::exists(root()));
}

}  // namespace
}  // namespace tw::viewer
