// The shared value readers: text values, budgets, actions, file names, numbers and name trees.
#include <gtest/gtest.h>

#include "inspect/text_values.hpp"
#include "inspect/value_readers.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// These helpers make bare objects without a document, for readers that take a value directly.
CompatObject string_of(std::string_view text) { return CompatString{weft::to_bytes(text)}; }
CompatObject name_of(std::string_view text) { return CompatName{weft::to_bytes(text)}; }

// One dictionary per case, objects 10, 11, ... with `extra` objects from 100 on.
LookupFixture dictionaries(const std::vector<std::string>& bodies, const std::vector<std::string>& extra = {}) {
    // Starts from a one-page file whose page is object 3, which is why destinations in these tests
    // point at 3 0 R. More than 90 bodies would run into the extra objects at 100.
    auto b = pages_file(1);
    for (std::size_t i = 0; i < bodies.size(); ++i) b.object(10 + i, bodies[i]);
    for (std::size_t i = 0; i < extra.size(); ++i) b.object(100 + i, extra[i]);
    return LookupFixture::of(b);
}

TEST(TextValues, DecodingTrimmingAndBudgets) {
    // The explicit lengths matter: without them the string would end at its first NUL.
    EXPECT_EQ(decode_text_value(string_of(std::string("\0 \0", 3))), "");
    EXPECT_EQ(decode_text_value(string_of(std::string("\0\0 a b \0", 8))), "a b");
    // Bytes of a name are taken as they stand, so the #20 escape is not turned into a space at
    // this level.
    EXPECT_EQ(decode_text_value(name_of("A#20B")), "A#20B");
    EXPECT_EQ(decode_text_value(CompatObject(std::int64_t{3})), std::nullopt);
    // No lookup is passed in, so a reference cannot be followed and gives no text, just like a
    // number.
    EXPECT_EQ(decode_text_value(CompatObject(ObjectId{3, 0})), std::nullopt);
    // NULs first, then white space: a NUL behind a space stays; the mixed trim takes both.
    EXPECT_EQ(trim_white_space(trim_nul(std::string(" \0x", 3))), std::string("\0x", 2));
    // The no-break space takes two UTF-8 bytes, hence the length of 5, and it is trimmed like
    // other white space.
    EXPECT_EQ(trim_nul_and_white_space(std::string(" \0x\u00a0", 5)), "x");

    // Text that uses the budget up exactly is accepted and leaves 0.
    std::uint64_t budget = 3;
    EXPECT_EQ(budgeted_name_text(weft::to_bytes("abc"), budget), "abc");
    EXPECT_EQ(budget, 0u);
    budget = 4;
    const weft::Bytes invalid{0xFF, 0xFE};  // decodes to two U+FFFD, 6 bytes
    EXPECT_EQ(budgeted_name_text(invalid, budget), std::nullopt);
    // The two raw bytes have been charged, 4 - 2 = 2, although the text was refused because its
    // decoded form needs more than the budget.
    EXPECT_EQ(budget, 2u);
    budget = 1;
    EXPECT_EQ(budgeted_name_text(weft::to_bytes("ab"), budget), std::nullopt);
    // When even the raw bytes do not fit, nothing is charged.
    EXPECT_EQ(budget, 1u);
    // An empty string is a present value that costs nothing, so it gives "" rather than no value.
    EXPECT_EQ(budgeted_string_text({}, budget), "");
    EXPECT_EQ(budget, 1u);
}

TEST(ValueReaders, TextNameAndNumberEntries) {
    // The /Subject bytes are UTF-16 for two NULs and two spaces, so it is as blank as /Title, and
    // both read as missing. /Keywords shows that a name serves as text. In the last dictionary /C
    // is too large for a 32-bit float and /B is a string, so neither gives a number.
    const auto f = dictionaries({
        "<< /Title (   ) /Author ( word ) /Subject <FEFF0000000000200020> /Keywords /Name >>",
        "<< /Subtype /FreeText /IT /FreeTextTypeWriter /Contents (  typed  ) >>",
        "<< /Subtype /FreeText /Contents (  plain  ) >>",
        "<< /A 2 /B (2) /C 1000000000000000000000000000000000000000.0 /D 100 0 R /E / /F 2.5 >>",
    }, {"/Referenced"});
    EXPECT_EQ(read_text_entry(f.lookup, f.dict(10), "Title"), std::nullopt);
    EXPECT_EQ(read_text_entry(f.lookup, f.dict(10), "Author"), "word");
    EXPECT_EQ(read_text_entry(f.lookup, f.dict(10), "Subject"), std::nullopt);
    EXPECT_EQ(read_text_entry(f.lookup, f.dict(10), "Keywords"), "Name");
    // The typewriter intent keeps the surrounding spaces; the same kind of annotation without /IT
    // is trimmed.
    EXPECT_EQ(read_text_entry(f.lookup, f.dict(11), "Contents"), "  typed  ");
    EXPECT_EQ(read_text_entry(f.lookup, f.dict(12), "Contents"), "plain");
    const auto& numbers = f.dict(13);
    EXPECT_EQ(read_number_entry(f.lookup, numbers, "A"), 2.0f);
    EXPECT_EQ(read_number_entry(f.lookup, numbers, "B"), std::nullopt);
    EXPECT_EQ(read_number_entry(f.lookup, numbers, "C"), std::nullopt);
    EXPECT_EQ(read_number_entry(f.lookup, numbers, "F"), 2.5f);
    EXPECT_EQ(read_name_entry(f.lookup, numbers, "D"), "Referenced");
    // The empty name is a value of its own and differs from an absent entry.
    EXPECT_EQ(read_name_entry(f.lookup, numbers, "E"), "");
    EXPECT_EQ(read_name_entry(f.lookup, numbers, "Missing"), std::nullopt);
}

TEST(ValueReaders, BudgetedText) {
    const auto f = dictionaries({"<< /Long (twelve bytes) /Short (abcde) /Blank (   ) >>"});
    std::uint64_t budget = 10;
    // The 12-byte text exceeds 10, so the result says so explicitly and the budget stays whole for
    // the next, shorter entry.
    EXPECT_TRUE(std::holds_alternative<OverBudget>(read_budgeted_text(f.lookup, f.dict(10), "Long", budget)));
    EXPECT_EQ(budget, 10u);
    budget = 12;
    EXPECT_EQ(std::get<std::string>(read_budgeted_text(f.lookup, f.dict(10), "Short", budget)), "abcde");
    EXPECT_EQ(budget, 7u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read_budgeted_text(f.lookup, f.dict(10), "Blank", budget)));
    // The blank text gives no value but its three bytes are still charged: 12 - 5 - 3 = 4.
    EXPECT_EQ(budget, 4u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read_budgeted_text(f.lookup, f.dict(10), "Missing", budget)));
}

TEST(ValueReaders, ExtraInfoEntries) {
    // The title and the two dates are strings yet are left out because of their keys. The /Skipped
    // entries drop out because of their values: a name, a number and a blank string. The doubled
    // backslashes put octal NUL escapes into the PDF string, which are trimmed along with the
    // spaces around x.
    std::string body = "<< /Title (t) /CreationDate (D:2020) /ModDate (D:2021) /Trapped /False /Skipped1 /Name /Skipped2 7 "
                       "/Skipped3 (  ) /Mixed ( \\000x\\000 ) ";
    for (int i = 0; i < 300; ++i) body += fmt::format("/K{} (v{}) ", i, i);
    const auto f = dictionaries({body + ">>"});
    const auto entries = extra_info_entries(f.lookup, f.dict(10), 256);
    // Skipped entries do not use up the limit: /Mixed plus K0 to K254 makes 256, in the order of
    // the file, and K255 onward is cut.
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries[0].key, "Mixed");
    EXPECT_EQ(entries[0].value, "x");
    EXPECT_EQ(entries[1].key, "K0");
    EXPECT_EQ(entries[255].key, "K254");
}

// Renders the variant as short text so that one table can cover every outcome, with "absent" for
// no action at all.
std::string action_text(const std::optional<ActionSummary>& action) {
    if (!action) return "absent";
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, ActionGoTo>) return fmt::format("GoTo {}", a.destination.page_index);
            else if constexpr (std::is_same_v<T, ActionUri>) return "Uri " + a.uri;
            else if constexpr (std::is_same_v<T, ActionJavaScript>) return "JavaScript";
            else if constexpr (std::is_same_v<T, ActionOther>) return "Other " + a.type;
            else if constexpr (std::is_same_v<T, ActionSetOcgState>) {
                // States print as their enum numbers; the cases below show /ON as 0, /OFF as 1 and
                // /Toggle as 2.
                std::string out = "SetOcgState";
                for (const auto& c : a.changes) out += fmt::format(" {}:{}", static_cast<int>(c.state), c.group.number);
                return out + (a.preserve_rb ? " preserve" : "");
            } else {
                // The branch for the one alternative left, which both /GoToR and /Launch produce.
                // A type added to the variant lands here and fails to compile if it lacks these
                // fields.
                std::string out = fmt::format("Remote {}{}", a.file, a.launch ? " launch" : "");
                if (const auto* page = std::get_if<RemotePage>(&a.destination)) {
                    out += fmt::format(" page {}", page->page);
                    if (std::holds_alternative<ViewXyz>(page->view)) out += " XYZ";
                }
                if (const auto* named = std::get_if<RemoteNamed>(&a.destination)) out += " named " + named->name;
                // The flag has three states: nothing is printed when the entry is absent, so
                // "same" appears only for an explicit false.
                if (a.new_window) out += *a.new_window ? " new" : " same";
                return out;
            }
        },
        *action);
}

TEST(ValueReaders, Actions) {
    struct Case {
        const char* action;
        const char* expected;
        // Two cases lower this. A budget of 5 cannot hold the 19-byte address but does hold the
        // type "URI", so the action degrades to Other; a budget of 3 cannot hold "Named" either,
        // so the type comes out empty.
        std::uint64_t budget = 1000;
    };
    // An unusable target gives "absent" for /URI and /GoTo but Other for /GoToR and /Launch. A
    // launch counts as remote only if the file name has a stem before .pdf, in either case, and
    // there is no /Win entry. Backslashes become slashes in the drive path but stay in the name
    // that opens with a slash. In /State a mode applies to each group after it until the next
    // mode, and the unknown /X drops group 8. Preserving radio buttons is the default when
    // /PreserveRB is missing.
    const Case cases[] = {
        {"<< /S /URI /URI 5 >>", "absent"},
        {"<< /S /URI /URI (http://example.com/) >>", "Uri http://example.com/"},
        {"<< /S /URI /URI (http://example.com/) >>", "Other URI", 5},
        {"<< /S /GoTo /D [3 0 R /Fit] >>", "GoTo 0"},
        {"<< /S /GoTo /D [99 0 R /Fit] >>", "absent"},
        {"<< /S /GoToR /F (other.pdf) /D [4 /XYZ 0 792 0] /NewWindow true >>", "Remote other.pdf page 4 XYZ new"},
        {"<< /S /GoToR /F (other.pdf) /D [-1 /Fit] >>", "Other GoToR"},
        {"<< /S /GoToR /F (other.pdf) >>", "Remote other.pdf"},
        {"<< /S /GoToR /F (other.pdf) /D /Chapter >>", "Remote other.pdf named Chapter"},
        {"<< /S /GoToR /D /Chapter >>", "Other GoToR"},
        {"<< /S /Launch /F (C:\\\\docs\\\\a.PDF) >>", "Remote C:/docs/a.PDF launch"},
        {"<< /S /Launch /F (/docs\\\\x/a.pdf) >>", "Remote /docs\\x/a.pdf launch"},
        {"<< /S /Launch /F (run.exe) >>", "Other Launch"},
        {"<< /S /Launch /F (.pdf) >>", "Other Launch"},
        {"<< /S /Launch /F (a.pdf) /Win << /F (a.pdf) >> >>", "Other Launch"},
        {"<< /S /SetOCGState /State [/OFF 5 0 R 6 0 R /Toggle 7 0 R /X 8 0 R] >>", "SetOcgState 1:5 1:6 2:7 preserve"},
        {"<< /S /SetOCGState /State [/ON 5 0 R] /PreserveRB false >>", "SetOcgState 0:5"},
        {"<< /S /JavaScript /JS (app.alert(1)) >>", "Other JavaScript"},
        {"<< /S /Named /N /NextPage >>", "Other ", 3},
        {"<< /URI (x) >>", "absent"},
    };
    for (const auto& c : cases) {
        const auto f = dictionaries({c.action});
        std::uint64_t budget = c.budget;
        EXPECT_EQ(action_text(read_action(f.lookup, f.dict(10), budget)), c.expected) << c.action;
    }
    const auto f = dictionaries({"<< /S /Named >>"});
    std::uint64_t budget = 10;
    EXPECT_EQ(action_text(read_action(f.lookup, f.dict(10), budget)), "Other Named");
    // The type name is charged by its length: 10 - 5 = 5.
    EXPECT_EQ(budget, 5u);
}

TEST(ValueReaders, FileSpecificationNames) {
    // Lengths around the limit of 4096 bytes: the first just fits, the second is one too long, and
    // the third is well over it for the /UF entry.
    const std::string k4096(4096, 'f'), k4097(4097, 'f'), k5000(5000, 'u');
    struct Case {
        std::string action;
        std::optional<std::string> expected;
    };
    // /UF wins over /F, and /F steps in when /UF is too long or not a string. An empty /UF does
    // not fall back: the result is no name at all. A /URL file system rules the name out whether
    // it stands beside /F or inside the file specification.
    const Case cases[] = {
        {"<< /F (a.pdf) >>", "a.pdf"},
        {"<< /F (" + k4096 + ") >>", k4096},
        {"<< /F (" + k4097 + ") >>", std::nullopt},
        {"<< /F () >>", std::nullopt},
        {"<< /FS /URL /F (a.pdf) >>", std::nullopt},
        {"<< /F << /FS /URL /F (a.pdf) >> >>", std::nullopt},
        {"<< /F << /UF (" + k5000 + ") /F (fallback.pdf) >> >>", "fallback.pdf"},
        {"<< /F << /UF () /F (fallback.pdf) >> >>", std::nullopt},
        {"<< /F << /UF (uni.pdf) /F (plain.pdf) >> >>", "uni.pdf"},
        {"<< /F << /UF 5 /F (plain.pdf) >> >>", "plain.pdf"},
        {"<< /F 100 0 R >>", "indirect.pdf"},
        {"<< /F /Name >>", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto f = dictionaries({c.action}, {"(indirect.pdf)"});
        // The message is cut to 60 characters because some cases hold thousands of filler letters.
        EXPECT_EQ(file_spec_name(f.lookup, f.dict(10)), c.expected) << c.action.substr(0, 60);
    }
}

TEST(ValueReaders, NumbersFlagsAndQuads) {
    const auto f = dictionaries({"<< /CL [1 2.5 /N] /RD [] /IC [1 100 0 R] /NewWindow 1 /PCPictureImage true >>",
                                 "<< /NewWindow false /PCPictureImage 1 >>"},
                                {"3.5"});
    // One entry that is not a number spoils the whole list, whereas the empty list in the next
    // check is a valid result and not a missing one.
    EXPECT_EQ(number_list(f.lookup, f.dict(10), "CL"), std::nullopt);
    EXPECT_EQ(number_list(f.lookup, f.dict(10), "RD"), std::vector<float>{});
    EXPECT_EQ(number_list(f.lookup, f.dict(10), "IC"), (std::vector<float>{1, 3.5f}));
    EXPECT_EQ(number_list(f.lookup, f.dict(10), "XX"), std::nullopt);
    // Only a real boolean sets either flag. The number 1 leaves the window flag unset and the
    // picture flag false.
    EXPECT_EQ(new_window_flag(f.lookup, f.dict(10)), std::nullopt);
    EXPECT_EQ(new_window_flag(f.lookup, f.dict(11)), false);
    EXPECT_TRUE(picture_image_flag(f.lookup, f.dict(10)));
    EXPECT_FALSE(picture_image_flag(f.lookup, f.dict(11)));

    // Three groups of eight, holding 0 to 7, 10 to 17 and 20 to 27, so the first value of a quad
    // tells which group it came from.
    std::vector<std::optional<double>> coordinates;
    for (int group = 0; group < 3; ++group)
        for (int k = 0; k < 8; ++k) coordinates.push_back(group * 10 + k);
    coordinates.push_back(1.0);  // a short last group is never visited
    auto quads = finite_quads(coordinates);
    EXPECT_EQ(quads.size(), 3u);
    // Index 9 is the second value of the middle group; one bad value drops that whole group and
    // leaves the others.
    coordinates[9] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(finite_quads(coordinates).size(), 2u);
    // This is finite as a double but too large for a 32-bit float, so the check has to hold after
    // narrowing as well. The third group then moves up, and quads[1] starts with 20.
    coordinates[9] = 1e39;
    quads = finite_quads(coordinates);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[1][0], 20.0f);
    coordinates[9] = std::nullopt;
    EXPECT_EQ(finite_quads(coordinates).size(), 2u);

    // The name in the last place reads as 0, and the corners (10, 5) and (0, 0) are then sorted
    // into lower and upper ones.
    EXPECT_EQ(read_rect_entry(CompatObject(CompatArray{std::int64_t{10}, 5.0f, std::int64_t{0}, name_of("x")})),
              (Rect4{0, 0, 10, 5}));
    // With fewer than four entries the result is the zero rectangle, not a partly filled one.
    EXPECT_EQ(read_rect_entry(CompatObject(CompatArray{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}})), (Rect4{}));
}

TEST(ValueReaders, DestinationNumbers) {
    const auto f = dictionaries({});
    const auto numbers = [&](CompatArray a) { return destination_numbers(f.lookup, a); };
    const CompatObject page = ObjectId{3, 0};
    // The page and the view name are skipped, so slot 0 is the first number. An explicit null in
    // slot 2 and the missing slot 3 both read as unset.
    auto xyz = numbers({page, name_of("XYZ"), std::int64_t{10}, 20.5f, CompatNull{}});
    EXPECT_EQ(xyz[0], 10.0f);
    EXPECT_EQ(xyz[1], 20.5f);
    EXPECT_EQ(xyz[2], std::nullopt);
    EXPECT_EQ(xyz[3], std::nullopt);
    auto fit = numbers({page, name_of("Fit")});
    EXPECT_TRUE(std::all_of(fit.begin(), fit.end(), [](const auto& n) { return !n; }));
    auto fith = numbers({page, name_of("FitH"), std::int64_t{700}});
    EXPECT_EQ(fith[0], 700.0f);
    EXPECT_EQ(fith[1], std::nullopt);
}

TEST(ValueReaders, NameTrees) {
    struct Case {
        const char* name;
        std::vector<std::string> objects;  // objects 100, 101, ...; the root is 100
        std::uint64_t budget;
        std::vector<std::string> names;
        // Names are charged by their length in bytes, so two one-letter names take 100 to 98.
        std::uint64_t budget_left;
    };
    // A key without a value is neither listed nor charged, and a key that is not a string gives an
    // empty name for free. The loop back to the root ends because that node was already visited.
    // In the budget case "four" needs 4 of 3 and is skipped without charge, then "tw" fits and
    // leaves 1: an oversized name does not stop the walk.
    const std::vector<Case> cases = {
        {"trailing key ignored", {"<< /Names [(a) 1 (b) 2 (c)] >>"}, 100, {"a", "b"}, 98},
        {"own pairs before kids", {"<< /Kids [101 0 R] /Names [(a) 1] >>", "<< /Names [(k) 2] >>"}, 100, {"a", "k"}, 98},
        {"kid back to the root", {"<< /Names [(a) 1] /Kids [101 0 R] >>", "<< /Names [(k) 2] /Kids [100 0 R] >>"}, 100, {"a", "k"}, 98},
        {"keys not strings", {"<< /Names [/N 1 7 2] >>"}, 100, {"", ""}, 100},
        {"budget", {"<< /Names [(four) 1 (tw) 2] >>"}, 3, {"tw"}, 1},
    };
    for (const auto& c : cases) {
        const auto f = dictionaries({}, c.objects);
        // The set holds node addresses within this fixture, so each case needs a new one.
        std::unordered_set<const CompatDictionary*> visited;
        std::uint64_t budget = c.budget;
        std::vector<std::string> names;
        for (const auto& entry : collect_name_tree(f.lookup, f.dict(100), visited, 0, budget)) names.push_back(entry.name);
        EXPECT_EQ(names, c.names) << c.name;
        EXPECT_EQ(budget, c.budget_left) << c.name;
    }
    // A chain of 40 nodes with one name each, so the number of names found equals the number of
    // levels read.
    std::vector<std::string> deep;
    for (int d = 0; d < 40; ++d)
        deep.push_back(d + 1 < 40 ? fmt::format("<< /Names [(n{}) 1] /Kids [{} 0 R] >>", d, 101 + d) : "<< /Names [(last) 1] >>");
    const auto f = dictionaries({}, deep);
    std::unordered_set<const CompatDictionary*> visited;
    std::uint64_t budget = 1000;
    // Levels 0 to 32 are read, which makes 33 names; the deeper nodes are dropped without an error
    // and the names found so far are kept.
    EXPECT_EQ(collect_name_tree(f.lookup, f.dict(100), visited, 0, budget).size(), 33u);
}

TEST(ReportOrders, AnnotationsAndFonts) {
    const auto annotation = [](std::uint64_t page, float top, std::string subtype) {
        AnnotationRecord a;
        a.page_index = page;
        a.rect = {0, 0, 10, top};
        a.subtype = std::move(subtype);
        return a;
    };
    std::vector<AnnotationRecord> annotations = {annotation(1, 900, "late"), annotation(0, 500, "low"),
                                                 annotation(0, 700, "high"), annotation(0, std::nanf(""), "nan"),
                                                 annotation(0, 700, "high2"), annotation(0, -std::nanf(""), "negnan")};
    // Order is by page, then by top edge from high to low. NaN needs a fixed place for the
    // comparison to stay a valid sort order: a positive one comes before the numbers and a
    // negative one after them. The two equal tops keep their input order because the sort is
    // stable.
    std::stable_sort(annotations.begin(), annotations.end(), annotation_order_less);
    std::vector<std::string> order;
    for (const auto& a : annotations) order.push_back(a.subtype);
    EXPECT_EQ(order, (std::vector<std::string>{"nan", "high", "high2", "low", "negnan", "late"}));

    std::vector<FontReportEntry> fonts(4);
    fonts[0].name = "Times";
    fonts[1].name = "Arial";
    fonts[2].name = "\xc3\x89lan";
    fonts[3].name = "Arial-Bold";
    // Names compare by bytes: a prefix comes before its longer form, and the accented capital,
    // which starts with 0xC3, comes after all ASCII letters, here after "Times".
    std::stable_sort(fonts.begin(), fonts.end(), font_order_less);
    EXPECT_EQ(fonts[0].name, "Arial");
    EXPECT_EQ(fonts[1].name, "Arial-Bold");
    EXPECT_EQ(fonts[3].name, "\xc3\x89lan");
}

}  // namespace
}  // namespace leafmill::inspect::test
