// `weft pool`: one JSON line per page in page order, the same pixels with one or several workers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "subcommands.hpp"
#include "json/json.hpp"
#include "leafmill/weft-interp/named_space_pages.hpp"
#include "pool_test_support.hpp"

namespace {

struct ToolRun {
    int status;
    std::vector<std::string> lines;
};

ToolRun weft_pool(std::vector<std::string> args) {
    args.insert(args.begin(), "pool");
    std::ostringstream out, err;
    ToolRun run{weft::run_weft(args, out, err), {}};
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
}

TEST(WeftPoolTool, LinePerPageAndErrors) {
    const auto path = std::filesystem::temp_directory_path() / ("weft-pool-" + std::to_string(::getpid()) + ".pdf");
    {
        const auto bytes = pool_test::pdf_with_pages(3);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    const auto four = weft_pool({path.string(), "--threads", "4", "--scale", "0.5"});
    const auto one = weft_pool({path.string(), "--threads", "1", "--scale", "0.5", "--time-limit", "5"});
    const auto unhashed = weft_pool({path.string(), "--threads", "4", "--scale", "0.5", "--no-hash"});
    std::filesystem::remove(path);
    ASSERT_EQ(four.status, 0);
    ASSERT_EQ(four.lines.size(), 3u);
    ASSERT_EQ(one.lines.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto line = nlohmann::ordered_json::parse(four.lines[i]);
        std::vector<std::string> keys;
        for (const auto& [key, value] : line.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"page", "width", "height", "ms", "warnings", "message", "sha256"}));
        EXPECT_EQ(line["page"], i + 1);
        EXPECT_EQ(line["width"], 100);
        EXPECT_EQ(line["height"], 50);
        EXPECT_TRUE(line["message"].is_null());
        EXPECT_EQ(line["sha256"].get<std::string>().size(), 64u);
        EXPECT_EQ(line["sha256"], nlohmann::json::parse(one.lines[i])["sha256"]);
        // Without the digest: the same line but for it (and the time).
        auto without = line;
        without.erase("sha256");
        auto drawn = nlohmann::ordered_json::parse(unhashed.lines.at(i));
        drawn["ms"] = line["ms"];
        EXPECT_EQ(drawn, without);
    }
    EXPECT_EQ(unhashed.status, 0);
    EXPECT_EQ(unhashed.lines.size(), 3u);

    const auto missing = weft_pool({"/nonexistent/file.pdf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.lines, std::vector<std::string>{R"({"error":"cannot open /nonexistent/file.pdf"})"});
    // Usage errors: more threads than the pool can hold, a limit past a day or not a positive number.
    for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
             {"--threads", "0"}, {"--threads", "257"}, {"--threads", "100000000"},
             {"--time-limit", "0"}, {"--time-limit", "86401"}, {"--time-limit", "1e10"}, {"--time-limit", "inf"}})
        EXPECT_EQ(weft_pool({path.string(), option, value}).status, 2) << option << " " << value;
    EXPECT_EQ(weft_pool({path.string(), "--threads", "256", "--time-limit", "86400"}).status, 1);  // accepted; the file is gone
    EXPECT_EQ(weft_pool({}).status, 2);
}

// A worker that drew the first page draws the second as a worker that did not: the image's colour
// space is a name each page's resources give otherwise.
TEST(WeftPoolTool, OneWorkerOrTwoDrawAnImageOfANamedSpaceAlike) {
    const auto path = std::filesystem::temp_directory_path() / ("weft-pool-space-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(path, std::ios::binary) << weft::test::two_context_file(weft::test::kOnPage, weft::test::kOnPage);
    const auto one = weft_pool({path.string(), "--threads", "1"}), two = weft_pool({path.string(), "--threads", "2"});
    std::filesystem::remove(path);
    ASSERT_EQ(one.lines.size(), 2u);
    ASSERT_EQ(two.lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(nlohmann::json::parse(one.lines[i])["sha256"], nlohmann::json::parse(two.lines[i])["sha256"]) << "page " << i + 1;
    EXPECT_NE(nlohmann::json::parse(one.lines[0])["sha256"], nlohmann::json::parse(one.lines[1])["sha256"]);
}

}  // namespace
