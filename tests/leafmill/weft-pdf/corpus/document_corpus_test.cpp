// Opening every unencrypted corpus file, against the reference tool's view of the same files.
#include <map>
#include <set>
#include <sstream>

#include "commands.hpp"
#include "corpus/corpus_support.hpp"
#include "cos/document/objects.hpp"
#include "cos/document/open.hpp"
#include "json/json.hpp"

namespace weft::test {
namespace {

// Object numbers of the non-free entries "qpdf --show-xref" lists.
std::set<std::uint32_t> reference_numbers(const std::string& xref) {
    std::set<std::uint32_t> numbers;
    std::istringstream lines(xref);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long number = 0, generation = 0;
        char kind[32] = {};
        // The kind stops at the first character that is not a lower-case letter, so "12/0:
        // uncompressed; offset = 3456" gives "uncompressed" and the number 12 is kept. The width
        // of 31 leaves room for the terminating zero in the 32-byte buffer.
        if (std::sscanf(line.c_str(), "%lu/%lu: %31[a-z]", &number, &generation, kind) == 3 && std::string(kind) != "free")
            numbers.insert(static_cast<std::uint32_t>(number));
    }
    return numbers;
}

// Lists at most the eight smallest numbers, since the set is in ascending order: 1 to 9 become "1
// 2 3 4 5 6 7 8 ...", while exactly eight numbers get no dots.
std::string describe(const std::set<std::uint32_t>& numbers) {
    std::string text;
    std::size_t shown = 0;
    for (const auto n : numbers) {
        if (shown++ == 8) return text + " ...";
        if (!text.empty()) text += ' ';
        text += std::to_string(n);
    }
    return text;
}

// check_file picks its explanation by the opening words of a warning, so rewording such a warning
// turns explained differences into failures.
bool has_warning_starting(const PdfDocument& doc, std::string_view start) {
    return std::any_of(doc.warnings->begin(), doc.warnings->end(), [&](const std::string& w) { return w.starts_with(start); });
}

// At most one of the two texts is filled. Both empty means the same objects on both sides if
// compared is set, and otherwise a file that could not be judged.
struct DocumentOutcome {
    bool compared = false;
    std::string difference;  // listed: explained by a repair the reference tool does not make
    std::string failure;
};

// The two kinds are treated alike: what they mean for the test depends on whether the corpus knows
// a password for the file.
bool is_password_error(const PdfError& error) {
    return error.kind == PdfError::Kind::PasswordRequired || error.kind == PdfError::Kind::WrongPassword;
}

// Errors that count against us whatever the reference tool says are settled first; only then is
// the tool asked, and its object list is fetched only for a file that opened. A password of
// nullopt means that none is known.
DocumentOutcome check_file(const std::filesystem::path& path, const std::optional<std::string>& password) {
    DocumentOutcome outcome;
    const SharedBuffer file = read_whole_file(path);
    const std::string info = info_line(file, password);  // the tool's own answer; must not crash or hang
    const auto doc = open_document(file, password);
    const std::string name = path.filename().string();
    if (!doc && doc.error().kind == PdfError::Kind::UnsupportedSecurity) {
        outcome.failure = name + ": encryption refused: " + info;
        return outcome;
    }
    if (!doc && is_password_error(doc.error()) && password) {
        outcome.failure = name + ": refuses its known password: " + info;
        return outcome;
    }
    std::vector<std::string> tool = {"qpdf"};
    if (password) tool.push_back("--password=" + *password);
    tool.push_back("--check");
    tool.push_back(path.string());
    const ToolRun check = run_tool(tool, kToolLimit);
    // A file the tool itself objects to, or does not finish in time, gives no standard to judge
    // by, so failing to open it is no failure.
    if (check.status != 0) return outcome;
    if (!doc && is_password_error(doc.error()) && !password) return outcome;  // its password is unknown
    if (!doc) {
        outcome.failure = name + ": the reference tool checks it, but it does not open: " + info;
        return outcome;
    }
    const PdfDocument& d = **doc;
    // Swaps "--check", the last argument but one, and keeps the rest: index 1 of three arguments
    // without a password, index 2 of four with one.
    tool[tool.size() - 2] = "--show-xref";
    const auto theirs = reference_numbers(run_tool(tool, kToolLimit).out);
    std::set<std::uint32_t> ours;
    // A number counts as ours only if its object also loads, so an entry that is listed but
    // unreadable shows up as the reference's alone.
    for (const auto n : xref_object_numbers(*d.xref_index, d.bytes()))
        if (load_object(d, n)) ours.insert(n);
    outcome.compared = true;
    if (ours == theirs) return outcome;
    // std::set_difference needs sorted input, which std::set provides.
    std::set<std::uint32_t> only_ours, only_theirs;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::inserter(only_ours, only_ours.end()));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::inserter(only_theirs, only_theirs.end()));
    const std::string sets = " (only ours: " + describe(only_ours) + "; only the reference's: " + describe(only_theirs) + ")";
    // Signed and 64 bits wide, so that the object numbers compared with it below keep their value.
    const std::int64_t size = integer_entry(d.trailer, "Size").value_or(0);
    std::string reason;
    // The first reason that fits wins. The two warnings excuse differences in both directions; the
    // last case requires that the reference has nothing we lack and that our extra numbers lie
    // past the end, such as 10 and 12 with a /Size of 10.
    if (has_warning_starting(d, "rebuilt cross-reference index")) {
        reason = "index rebuilt from object headers";
    } else if (has_warning_starting(d, "the cross-reference data leaves out")) {
        reason = "objects added by the verification scan";
    } else if (only_theirs.empty() && std::all_of(only_ours.begin(), only_ours.end(), [&](std::uint32_t n) { return n >= size; })) {
        reason = "entries beyond /Size";
    }
    (reason.empty() ? outcome.failure : outcome.difference) = name + ": " + (reason.empty() ? "differs" : reason) + sets;
    return outcome;
}

TEST(DocumentCorpus, OpensWhatTheReferenceToolChecksWithTheSameObjects) {
    const auto files = corpus::pdf_sample(16);
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpus_dir();
    const auto passwords = corpus::pdf_passwords();
    std::mutex mutex;
    std::size_t compared = 0;
    std::vector<std::string> differences, failures;
    for_each_parallel<std::filesystem::path>(files, [&](const std::filesystem::path& path) {
        // Looked up by file name without the directory. The map is const and only read, so the
        // threads need no lock for it.
        const auto known = passwords.find(path.filename().string());
        const DocumentOutcome outcome =
            check_file(path, known == passwords.end() ? std::nullopt : std::optional<std::string>(known->second));
        const std::lock_guard lock(mutex);
        compared += outcome.compared ? 1 : 0;
        if (!outcome.difference.empty()) differences.push_back(outcome.difference);
        if (!outcome.failure.empty()) failures.push_back(outcome.failure);
    });
    std::sort(differences.begin(), differences.end());
    for (const auto& line : differences) std::cout << "explained difference: " << line << "\n";
    std::cout << compared << " files compared\n";
    // More than half of the files must reach the comparison: of 100, 51 are enough and 50 are not.
    EXPECT_GT(compared * 2, files.size());
    for (const auto& line : failures) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace weft::test
