/*
 * Runs the built `weft` program as a child process on small inputs made for each test, and checks
 * its exit status, standard output and standard error. The fixture gives each test its own
 * directory; `write_file` puts the input there, and `run` sends both output streams to files and
 * reads them back into a `RunResult`. Within a test `write_file` reuses one file name, so a later
 * call replaces the input of an earlier one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pdf_builder.hpp"
#include "pdf_test_support.hpp"
#include "support/program_path.hpp"
#include "zlib_support.hpp"

namespace weft::test {
namespace {

// `status` is the exit code, or -1 when the process did not end by exiting.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A missing file gives an empty string, so two missing files would compare equal.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WeftTool : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's files.
        dir_ = std::filesystem::temp_directory_path() / ("weft-tool-" + std::to_string(::getpid()) + "-" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write_file(const std::string& contents) {
        const auto path = dir_ / "input.pdf";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the program is started on it.
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    // `args` goes into a shell command as it stands, so spaces separate arguments and an empty
    // string means none. Each call truncates the same two files; earlier output lives on only in
    // the returned result.
    RunResult run(const std::string& args) {
        const auto out = dir_ / "out";
        const auto err = dir_ / "err";
        const std::string command = tw::test::program_path("weft") + " " + args + " >" + out.string() + " 2>" + err.string();
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }

    std::filesystem::path dir_;
};

// The NEEDED entries of a program's dynamic section, as readelf prints them.
std::string libraries_needed_by(const std::string& program) {
    std::string text;
    // If the pipe cannot be opened the text stays empty, and so does the result; a caller that
    // checks for absent libraries must first look for one that is present.
    if (FILE* pipe = ::popen(("readelf -d " + program).c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        ::pclose(pipe);
    }
    std::string needed;
    // Copies from each marker to the end of its line. Searching on from at + 1 keeps the loop from
    // finding the same marker again.
    for (std::size_t at = text.find("(NEEDED)"); at != std::string::npos; at = text.find("(NEEDED)", at + 1))
        needed += text.substr(at, text.find('\n', at) - at) + "\n";
    return needed;
}

TEST_F(WeftTool, PrintsAndDecodesTheObjectAtAnOffset) {
    const std::string packed = zlib_compress("BT /F1 12 Tf (Hi) Tj ET");
    const std::string head = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // The second object follows `head` directly, so head.size() is its offset. /Length counts the
    // compressed bytes, not the text.
    const std::string file = head + "2 0 obj\n<< /Length " + std::to_string(packed.size()) +
                             " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream\nendobj\n";
    const std::string path = write_file(file);

    // The line `%PDF-1.7` and its newline take 9 bytes, so the first object starts at offset 9.
    const RunResult object = run("object-at " + path + " 9");
    EXPECT_EQ(object.status, 0);
    EXPECT_EQ(object.out, "1 0 obj\n<< /Type /Catalog >>\nendobj\n");

    const RunResult decoded = run("decode-at " + path + " " + std::to_string(head.size()));
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, "BT /F1 12 Tf (Hi) Tj ET");
    EXPECT_EQ(decoded.err, "");
}

TEST_F(WeftTool, ReportsErrorsOnStandardErrorWithStatusOne) {
    const std::string path = write_file("%PDF-1.7\n1 0 obj\n<< /Filter /DCTDecode >>\nstream\nxx\nendstream\n");
    // Offset 3 lies inside the header line, where no object begins.
    const RunResult not_object = run("object-at " + path + " 3");
    EXPECT_EQ(not_object.status, 1);
    EXPECT_EQ(not_object.out, "");
    EXPECT_EQ(not_object.err, "syntax error at byte 3: expected object header\n");

    const RunResult unsupported = run("decode-at " + path + " 9");
    EXPECT_EQ(unsupported.status, 1);
    EXPECT_EQ(unsupported.err, "stream data could not be decoded: unsupported filter: DCTDecode\n");

    // In turn: no offset, an offset that is not a number, a file that does not exist, and an
    // unknown command.
    EXPECT_EQ(run("decode-at " + path).status, 1);
    EXPECT_EQ(run("object-at " + path + " x").status, 1);
    EXPECT_EQ(run("object-at " + (dir_ / "missing.pdf").string() + " 0").status, 1);
    EXPECT_EQ(run("frobnicate").status, 1);
}

// Bare `weft` names every subcommand that runs: each one's own usage line, printed when its
// arguments do not fit, stands in the whole usage. Asked for with --help, the usage is the answer.
TEST_F(WeftTool, UsageNamesEverySubcommand) {
    const RunResult bare = run("");
    EXPECT_EQ(bare.status, 1);
    for (const char* asked : {"--help", "-h"}) {
        const RunResult help = run(asked);
        EXPECT_EQ(help.status, 0) << asked;
        // Same text, other stream: the bare call is an error and prints to standard error, the
        // request for help prints to standard output.
        EXPECT_EQ(help.out, bare.err) << asked;
        EXPECT_EQ(help.err, "") << asked;
    }
    for (const char* name : {"info", "object", "stream", "pages", "object-at", "decode-at", "trace", "render", "pool",
                             "text", "report"}) {
        const RunResult alone = run(name);
        EXPECT_NE(alone.status, 0) << name;
        const std::string prefix = "usage: weft ";
        // Asserted rather than expected, because the substr below throws when the message is
        // shorter than the prefix.
        ASSERT_TRUE(alone.err.starts_with(prefix + name + " ")) << alone.err;
        // Drops the 12 characters of the prefix and puts `weft ` back, so the whole usage need not
        // repeat `usage:` on each line. The arguments are part of the search, so a usage line
        // changed in only one of the two places fails here.
        EXPECT_NE(bare.err.find("weft " + alone.err.substr(prefix.size())), std::string::npos) << name;
    }
}

// A sparse file (truncate: no disk) larger than the toolkit reads whole is refused before anything is
// allocated for it, by every command that opens a document.
TEST_F(WeftTool, AFileLargerThanTheCeilingIsNotOpened) {
    const auto huge = dir_ / "huge.pdf";
    // resize_file needs an existing file, so an empty one is made first; it then grows to 64 GiB.
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, std::uint64_t{64} << 30);
    for (const char* command : {"object-at", "pages", "report"}) {
        // Of the three commands only `object-at` takes an offset after the file.
        const RunResult run_result = run(std::string(command) + " " + huge.string() + (command[0] == 'o' ? " 0" : ""));
        EXPECT_NE(run_result.status, 0) << command;
        // A command may report on either stream, so both are searched.
        const std::string said = run_result.out + run_result.err;
        EXPECT_NE(said.find("cannot open " + huge.string()), std::string::npos) << command << ": " << said;
    }
}

TEST_F(WeftTool, DocumentCommandsOpenThroughTheIndex) {
    PdfBuilder b = PdfBuilder::simple();
    // This is object 4, so the table's /Size is 5 with the free entry 0, while `info` counts 4
    // objects.
    b.stream(4, "/Filter /FlateDecode", zlib_compress("page text"));
    b.startxref(b.table("/Root 1 0 R"));
    const std::string path = write_file(b.text);

    const RunResult info = run("info " + path);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out,
              "{\"version\":\"1.7\",\"objects\":4,\"trailer\":[\"Size\",\"Root\"],\"warnings\":[],\"rebuiltWithoutPrev\":false}\n");
    const RunResult object = run("object " + path + " 2");
    EXPECT_EQ(object.out, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
    // Object 2 is written with generation 0; asking for generation 1 gives null instead of the
    // object.
    EXPECT_EQ(run("object " + path + " 2 1").out, "2 1 obj\nnull\nendobj\n");
    EXPECT_EQ(run("stream " + path + " 4").out, "page text");
    // The file is not encrypted, so a password makes no difference.
    EXPECT_EQ(run("stream --password anything " + path + " 4").out, "page text");

    // This overwrites the input at `path`, so the good file has to be written again for the next
    // command. `info` reports its error as JSON on standard output, `stream` as plain text on
    // standard error.
    const RunResult broken = run("info " + write_file("not a pdf at all"));
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "{\"error\":\"not a PDF file (no %PDF- header)\"}\n");
    const RunResult not_stream = run("stream " + write_file(b.text) + " 2");
    EXPECT_EQ(not_stream.status, 1);
    EXPECT_EQ(not_stream.err, "stream data could not be decoded: object 2 is not a stream\n");
}

// `weft render` and `weft pool` draw through a module the program loads when they run; the
// program itself starts without Cairo, the X11 libraries and the shared OpenSSL library.
TEST_F(WeftTool, DrawingCommandsRunFromTheirModule) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 20] /Contents 4 0 R >>");
    b.stream(4, "", "1 0 0 rg 0 0 10 10 re f");
    b.startxref(b.table("/Root 1 0 R"));
    const std::string path = write_file(b.text);

    const std::string needed = libraries_needed_by(tw::test::program_path("weft"));
    // Shows that readelf gave a listing: on an empty string the three absence checks below would
    // pass.
    EXPECT_NE(needed.find("libc.so"), std::string::npos);
    EXPECT_EQ(needed.find("libcairo"), std::string::npos);
    EXPECT_EQ(needed.find("libX11"), std::string::npos);
    EXPECT_EQ(needed.find("libcrypto"), std::string::npos);

    const auto png = dir_ / "page.png";
    const RunResult render = run("render " + path + " 1 --scale 2 -o " + png.string());
    EXPECT_EQ(render.status, 0) << render.err;
    // Only the eight-byte PNG signature is compared, not the pixels.
    EXPECT_EQ(slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");

    const RunResult pool = run("pool " + path + " --threads 1");
    EXPECT_EQ(pool.status, 0) << pool.err;
    // The comparison stops after the first 37 characters, because the time that follows `"ms"`
    // varies from run to run.
    EXPECT_EQ(pool.out.substr(0, 37), "{\"page\":1,\"width\":40,\"height\":20,\"ms\"");

    // `render` gives status 2 for arguments that do not fit, unlike `object-at` and `decode-at`,
    // which give 1.
    const RunResult usage = run("render " + path);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "usage: weft render FILE PAGE|FIRST-LAST [--scale S] [--tile X Y W H] -o OUT.png\n");
}

// A range of pages renders in one run, each page to the file its number names, as it would alone.
TEST_F(WeftTool, RenderTakesAPageRange) {
    struct Page {
        const char* size;
        const char* content;
    };
    const Page pages[] = {{"40 20", "1 0 0 rg 0 0 10 10 re f"}, {"30 30", "0 0 1 rg 5 5 20 20 re f"}, {"20 20", "0 1 0 rg 0 0 20 5 re f"}};
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>");
    // Pages take the numbers 3, 5 and 7 that /Kids lists, and each content stream the number after
    // its page: for i = 1, page object 5 and stream 6.
    for (std::uint32_t i = 0; i < 3; ++i) {
        b.object(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::string(pages[i].size) + "] /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        b.stream(4 + 2 * i, "", pages[i].content);
    }
    b.startxref(b.table("/Root 1 0 R"));
    const std::string path = write_file(b.text);

    // `%d` in the output name becomes the page number, so 2-3 writes page-2.png and page-3.png.
    const RunResult range = run("render " + path + " 2-3 --scale 1.5 -o " + (dir_ / "page-%d.png").string());
    EXPECT_EQ(range.status, 0) << range.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "page-1.png"));
    for (const int page : {2, 3}) {
        const auto alone = dir_ / ("alone-" + std::to_string(page) + ".png");
        ASSERT_EQ(run("render " + path + " " + std::to_string(page) + " --scale 1.5 -o " + alone.string()).status, 0);
        EXPECT_EQ(slurp(dir_ / ("page-" + std::to_string(page) + ".png")), slurp(alone)) << page;
    }
    // The two pages differ in size and colour, so equal files would mean that one page was drawn
    // for both. The check also rules out that both files are missing.
    EXPECT_NE(slurp(dir_ / "page-2.png"), slurp(dir_ / "page-3.png"));

    struct Refused {
        const char* pages;
        const char* output;
    };
    // In turn: two pages for a name without `%d`, a range that runs backwards, a page 0, and a
    // range with no end.
    for (const Refused& c : {Refused{"1-2", "one.png"}, Refused{"3-2", "p%d.png"}, Refused{"0-1", "p%d.png"}, Refused{"1-", "p%d.png"}}) {
        const RunResult refused = run("render " + path + " " + c.pages + " -o " + (dir_ / c.output).string());
        EXPECT_EQ(refused.status, 2) << c.pages << " " << c.output;
    }
    // Pages before the failing one are kept: page 3 is written, then page 4 fails and sets the
    // status, and end-3.png stays.
    const RunResult past_end = run("render " + path + " 3-4 -o " + (dir_ / "end-%d.png").string());
    EXPECT_EQ(past_end.status, 1);
    EXPECT_EQ(past_end.out, "{\"error\":\"page 4 does not exist\"}\n");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "end-3.png"));
}

}  // namespace
}  // namespace weft::test
