// Link quads (rectangle test, flat quads) and relative URIs joined to the document's base, the
// joins checked against Node's URL.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

#include "inspect/link_geometry.hpp"
#include "json/json.hpp"

namespace leafmill::inspect {
namespace {

using Entries = std::vector<std::optional<float>>;

Entries numbers(std::initializer_list<float> values) { return Entries(values.begin(), values.end()); }

TEST(QuadPoints, RectangleAndFlatness) {
    const Rect4 rect{10, 10, 20, 20};
    // The points run row by row, (10,10) (20,10) (10,20) (20,20), and not around the edge.
    const Entries square = numbers({10, 10, 20, 10, 10, 20, 20, 20});
    // All four points lie on one diagonal inside the rectangle, so only the flatness test can drop
    // this quad.
    const Entries on_a_line = numbers({10, 10, 12, 12, 14, 14, 16, 16});
    Entries two = square;
    two.insert(two.end(), on_a_line.begin(), on_a_line.end());
    Entries with_nan = two;
    // Index 9 is the first y of the second quad. That quad would be dropped as flat anyway, yet
    // the NaN must also cost the valid first one.
    with_nan[9] = std::numeric_limits<float>::quiet_NaN();
    Entries with_absent = square;
    with_absent[3].reset();
    struct Case {
        const char* name;
        Entries entries;
        std::size_t quads;
    };
    // Two outcomes differ: a flat quad is dropped alone, while a bad number or a point outside the
    // rectangle empties the whole list. The tolerance lies between 0.005, which passes, and 0.02,
    // which does not. Seven numbers make no quad, and a height of 0.0005 still counts as flat.
    const Case cases[] = {
        {"one square", square, 1},
        {"seven numbers", numbers({10, 10, 20, 10, 10, 20, 20}), 0},
        {"none", {}, 0},
        {"flat quad dropped, other kept", two, 1},
        {"a NaN empties the list", with_nan, 0},
        {"an absent entry empties the list", with_absent, 0},
        {"0.005 outside passes", numbers({9.995f, 10, 20.005f, 10, 10, 20, 20, 20}), 1},
        {"0.02 outside empties", numbers({9.98f, 10, 20, 10, 10, 20, 20, 20}), 0},
        {"all four points equal", numbers({15, 15, 15, 15, 15, 15, 15, 15}), 0},
        {"a thin sliver is flat", numbers({10, 10, 20, 10, 10, 10.0005f, 20, 10.0005f}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(read_quad_points(c.entries, rect).size(), c.quads) << c.name;
    // A count of one does not show which quad survived, so the kept one is compared as well.
    const auto kept = read_quad_points(two, rect);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], (Quad{10, 10, 20, 10, 10, 20, 20, 20}));
}

// The last member is what resolve_relative_uri must do, not what Node does: a mailto link is a
// valid URL for Node but is not joined here.
struct JoinCase {
    std::optional<std::string> base;
    std::string uri;
    bool joins;
};

std::vector<JoinCase> join_cases() {
    // The fixed part has 19 characters, so this base is exactly 8192 long and still joins; the
    // case with one more "a" is refused.
    const std::string long_host = "http://example.org/" + std::string(8192 - 19, 'a');
    // Only http and https bases join, and a URI with its own scheme is refused; "1abc:" is no
    // scheme because it starts with a digit. White space around either part is trimmed. Inside the
    // URI a plain space is kept, but a tab or one of the other space characters causes refusal,
    // and so does an empty or blank URI.
    return {
        {"http://example.org/docs/a.pdf", "b.html", true},
        {"https://example.org/docs/a.pdf", "../up/c.html?q=1#f", true},
        {"  http://example.org/docs/  ", "\t b c.html \n", true},
        {"http://example.org/docs/a.pdf", "b c.html", true},
        {"http://EXAMPLE.org:80/x/", "//other.example/y", true},
        {"http://example.org/", "?only=query", true},
        {long_host, "z", true},
        {long_host + "a", "z", false},
        {"http://example.org/docs/a.pdf", "mailto:someone@example.org", false},
        {"http://example.org/docs/a.pdf", "HTTP+x-1.2:thing", false},
        {"http://example.org/docs/a.pdf", "1abc:def", true},
        {"file:///tmp/a.pdf", "b.html", false},
        {"http:/\\example.org/", "b.html", false},
        {"ftp://example.org/a/", "b.html", false},
        {"http://example.org/", "b\tc.html", false},
        {"http://example.org/", "b\u00a0c.html", false},
        {"http://example.org/a\u0085b/", "c.html", false},
        {"http://example.org/", "b\u3000c.html", false},
        {"http://example.org/", "", false},
        {"http://example.org/", " \t ", false},
        {std::nullopt, "b.html", false},
        {"example.org/a", "b.html", false},
        {"http://exa mple.org/", "b.html", false},
        {"http://example.org/", "//", false},
    };
}

// Node's join of each case, or null where Node refuses it.
nlohmann::json node_joins(const std::vector<JoinCase>& cases) {
    nlohmann::json input = nlohmann::json::array();
    // The pair is URI first, then base, as the script unpacks it. An absent base goes over as an
    // empty string.
    for (const auto& c : cases) input.push_back({c.uri, c.base.value_or("")});
    const auto path = std::filesystem::temp_directory_path() / ("inspect-uri-joins-" + std::to_string(::getpid()) + ".json");
    // The stream closes at the end of the statement, before node opens the file.
    std::ofstream(path) << input.dump();
    // The script uses single quotes only, because the shell command wraps it in double quotes.
    // With -e there is no script file, so argv[1] is the path.
    const std::string script =
        "const cases = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        "console.log(JSON.stringify(cases.map(([u, b]) => { try { return new URL(u.trim(), b.trim()).href; }"
        " catch (e) { return null; } })));";
    const std::string command = "node -e \"" + script + "\" " + path.string();
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        while (std::size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
        // Waits for node to end, so the input file can be removed afterwards.
        pclose(pipe);
    }
    std::filesystem::remove(path);
    // If node printed nothing, parsing throws and the test fails here.
    return nlohmann::json::parse(out);
}

TEST(RelativeUri, JoinsAgreeWithNode) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const auto cases = join_cases();
    const auto expected = node_joins(cases);
    // The loop reads both lists by the same index, so a different length has to stop the test.
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto got = resolve_relative_uri(c.base, c.uri);
        // The base is cut to 60 characters, since the long ones run past 8000.
        SCOPED_TRACE("base " + c.base.value_or("(none)").substr(0, 60) + " uri " + c.uri);
        // The table decides whether a join happens; Node's answer is compared only when there is
        // one.
        EXPECT_EQ(got.has_value(), c.joins);
        if (got) {
            // Reading a null as a string would throw, so a refusal by Node stops the test here
            // with the trace.
            ASSERT_TRUE(expected[i].is_string());
            EXPECT_EQ(*got, expected[i].get<std::string>());
        }
    }
}

// Needs no node, so these two joins are checked even where the test above is skipped.
TEST(RelativeUri, PlainJoin) {
    EXPECT_EQ(resolve_relative_uri("http://example.org/docs/a.pdf", "b.html"), "http://example.org/docs/b.html");
    EXPECT_EQ(resolve_relative_uri("https://example.org/docs/a.pdf", "b c.html"), "https://example.org/docs/b%20c.html");
}

}  // namespace
}  // namespace leafmill::inspect
