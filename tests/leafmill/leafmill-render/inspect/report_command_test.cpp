// `weft report`: one JSON line in the report's field order, or the open error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "subcommands.hpp"
#include "inspect_test_support.hpp"
#include "json/json.hpp"
#include "zlib_support.hpp"

namespace leafmill::inspect::test {
namespace {

using Json = nlohmann::ordered_json;

// When the command prints something that is not JSON, `json` holds a discarded value, so later
// comparisons fail instead of the parse throwing.
struct Run {
    int status;
    Json json;
};

// Runs the command inside the test process on a temporary file and parses what it wrote to the
// output stream. The file name depends only on the process id, so each call reuses the same path
// and calls must not overlap within one process.
Run run_report(const std::string& text, std::vector<std::string> extra = {}) {
    const auto path = std::filesystem::temp_directory_path() / fmt::format("inspect-report-{}.pdf", ::getpid());
    // The unnamed stream is flushed and closed at the end of this statement, so the bytes are on
    // disk before the command opens the file.
    std::ofstream(path, std::ios::binary) << text;
    std::vector<std::string> args{"report", path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream out, err;
    const int status = weft::run_weft(args, out, err);
    std::filesystem::remove(path);
    return {status, Json::parse(out.str(), nullptr, false)};
}

// Takes the builder by value: the cross-reference table and its offset are appended to the copy,
// so a test can call this again on the same builder and get the same file.
std::string text_of(PdfBuilder b) {
    b.startxref(b.table("/Root 1 0 R"));
    return b.text;
}

TEST(ReportCommand, FieldsInOrderWithTheRotatedLetterPage) {
    PdfBuilder b;
    // The /FitR corners are given in reverse on purpose: left 10, bottom 20, right 5, top 1. The
    // report must sort them into x0 5, y0 1, x1 10, y1 20.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /FitR 10 20 5 1] >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>");
    const auto run = run_report(text_of(b));
    ASSERT_EQ(run.status, 0);
    // The key order can be checked only because `Json` is the ordered variant; the default
    // nlohmann type sorts its keys and would hide a change in field order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : run.json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "collection", "custom_metadata", "version", "pages", "outline", "annotations", "form_fields", "links",
                        "layers", "layer_radio_groups", "layer_order", "fonts", "attachments", "page_transitions", "warnings",
                        "title", "author", "subject", "keywords", "creator", "producer", "uri_base", "open_destination",
                        "file_size", "encrypted", "marked", "has_javascript", "outline_truncated", "xfa_dynamic", "source"}));
    // The box keeps the unrotated 612 by 792 page, while the size has the quarter turn applied and
    // so swaps to 792 by 612.
    EXPECT_EQ(run.json["pages"].dump(),
              R"([{"label":"1","box":{"x0":0.0,"y0":0.0,"x1":612.0,"y1":792.0},"size":{"width":792.0,"height":612.0},"rotation":90}])");
    EXPECT_EQ(run.json["open_destination"].dump(), R"({"page_index":0,"view":{"FitR":{"x0":5.0,"y0":1.0,"x1":10.0,"y1":20.0}}})");
    EXPECT_EQ(run.json["source"], "reader");
    // A document without a title still has the key, with null as its value.
    EXPECT_EQ(run.json["title"], nullptr);
    EXPECT_EQ(run_report(text_of(b), {"--source", "compat"}).json["source"], "compat");
    EXPECT_EQ(run_report(text_of(b), {"--source", "reader"}).json["source"], "reader");
}

TEST(ReportCommand, FloatsReadBackExactly) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.1 792.3] >>");
    const auto run = run_report(text_of(b));
    ASSERT_EQ(run.status, 0);
    // The shortest decimal that reads back as the same 32-bit float.
    EXPECT_EQ(static_cast<float>(run.json["pages"][0]["box"]["x1"].get<double>()), 612.1f);
    EXPECT_EQ(static_cast<float>(run.json["pages"][0]["box"]["y1"].get<double>()), 792.3f);
    // Widening the 32-bit value to double before printing would give 612.0999755859375, which
    // still passes the two casts above; only the printed text tells the two apart.
    EXPECT_EQ(run.json["pages"][0]["box"]["x1"].dump(), "612.1");
}

TEST(ReportCommand, OpenErrors) {
    const auto text = run_report("not a pdf\n");
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.json.dump(),
              R"({"error":{"kind":"Unreadable","message":"no readable page tree or cross-reference data was found"}})");
    const auto locked = encrypted(PdfBuilder::simple());
    const std::string locked_text(locked->begin(), locked->end());
    EXPECT_EQ(run_report(locked_text).json.dump(), R"({"error":{"kind":"PasswordRequired","message":null}})");
    // A password given as the empty string counts as an attempt, so the error is WrongPassword and
    // not PasswordRequired.
    EXPECT_EQ(run_report(locked_text, {"--password", ""}).json.dump(), R"({"error":{"kind":"WrongPassword","message":null}})");
    EXPECT_EQ(run_report(locked_text, {"--password", "nope"}).json.dump(), R"({"error":{"kind":"WrongPassword","message":null}})");
    const auto unlocked = run_report(locked_text, {"--password", "user"});
    EXPECT_EQ(unlocked.status, 0);
    EXPECT_EQ(unlocked.json["encrypted"], true);
    PdfBuilder empty;
    empty.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    empty.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // The page tree can be read here but has no pages, so the kind matches that of the text file
    // above and only the message differs.
    EXPECT_EQ(run_report(text_of(empty)).json.dump(), R"({"error":{"kind":"Unreadable","message":"the document has no pages"}})");
}

// `text` in rows of `columns` bytes behind PNG row tags (none), deflated, then in hex digits.
std::string predicted_flate_hex(std::string_view text, std::size_t columns) {
    // Each row gains one zero byte in front, so 7 columns take 8 bytes. The 14-character script
    // makes two full rows; the 97-character configuration makes 13 and a last row of 6, which the
    // reader must accept too.
    std::string rows;
    for (std::size_t at = 0; at < text.size(); at += columns) rows += '\0' + std::string(text.substr(at, columns));
    std::string hex;
    // The loop variable is unsigned so that bytes from 0x80 up format as two hex digits and not as
    // negative numbers.
    for (const unsigned char byte : weft::test::zlib_compress(rows)) hex += fmt::format("{:02X}", byte);
    // The closing ">" marks the end of the data for /ASCIIHexDecode.
    return hex + ">";
}

TEST(ReportCommand, IndirectFiltersAndParametersAreFollowed) {
    // The filter list and the predictor parameters stand in objects of their own, on a link's
    // JavaScript and on the XFA configuration packet.
    const std::string script = "app.alert(42);";
    const std::string config = "<config><acrobat><acrobat7><dynamicRender>forbidden</dynamicRender></acrobat7></acrobat></config>";
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(config) 31 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [20 0 R] >>");
    // Filters are listed in decoding order, hex first and then inflate, the reverse of how the
    // helper encodes.
    b.object(8, "[/ASCIIHexDecode /FlateDecode]");
    // /Columns is a reference inside an object that is itself referenced, so reading it takes a
    // second step. Its value in object 10 must equal the 7 passed to the helper, or the rows are
    // split at the wrong bytes.
    b.object(9, "<< /Predictor 12 /Columns 10 0 R >>");
    b.object(10, "7");
    b.object(20, "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /JavaScript /JS 30 0 R >> >>");
    // The null entry pairs with the hex filter, which has no parameters, and object 9 pairs with
    // the inflate filter. Here the array is direct; object 31 reaches the same array through
    // object 11.
    b.stream(30, "/Filter 8 0 R /DecodeParms [null 9 0 R]", predicted_flate_hex(script, 7));
    b.stream(31, "/Filter 8 0 R /DecodeParms 11 0 R", predicted_flate_hex(config, 7));
    b.object(11, "[null 9 0 R]");
    // Both sources must give the same answers for the same bytes.
    for (const char* source : {"reader", "compat"}) {
        SCOPED_TRACE(source);
        const auto run = run_report(text_of(b), {"--source", source});
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.json["links"].size(), 1u);
        EXPECT_EQ(run.json["links"][0]["target"]["JavaScript"], script);
        EXPECT_EQ(run.json["has_javascript"], true);
        EXPECT_EQ(run.json["xfa_dynamic"], false);  // the packet forbids dynamic rendering
    }
}

}  // namespace
}  // namespace leafmill::inspect::test
