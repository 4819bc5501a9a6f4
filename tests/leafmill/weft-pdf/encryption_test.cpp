// Files encrypted by the reference tool at every revision open with their passwords, and every
// string and stream reads as the reference tool decrypts it.
#include <gtest/gtest.h>

#include "corpus/corpus_support.hpp"
#include "cos/document/objects.hpp"
#include "cos/document/open.hpp"
#include "crypt/passwords.hpp"
#include "crypt/primitives.hpp"
#include "pdf_builder.hpp"
#include "pdf_test_support.hpp"

namespace weft::test {
namespace {

// Inside the unnamed namespace this hides the constant of the same name from corpus_support.hpp;
// both are 60 seconds.
constexpr auto kToolLimit = std::chrono::seconds(60);

// Six objects with strings where decryption could miss them: in a name tree with an octal escape,
// as hexadecimal UTF-16, and nested in an array and a dictionary within it. The metadata stream
// serves the cleartext variants, and the /ID enters the key derivation up to revision 4.
std::string fixture() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R /Names << /Dests << /Names [(ch\\351pitre) [3 0 R /Fit]] >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.stream(4, "", "BT /F1 24 Tf 72 720 Td (Secret text) Tj ET");
    b.object(5, "<< /Title (A title) /Author <FEFF00C900E9> /Keywords [(one) (two) << /Nested (three) >>] >>");
    b.stream(6, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>metadata in the clear?</x:xmpmeta>");
    b.startxref(b.table("/Root 1 0 R /Info 5 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]"));
    return b.text;
}

// Collects depth first, in the order of the arrays and dictionary entries, and for a stream from
// its dictionary. The results are compared as sequences, so a string that is missing, added or
// moved shows up as well as a wrong one. Other kinds of object add nothing.
void collect_strings(const PdfObject& object, std::vector<Bytes>& out) {
    if (const auto* s = object.as<PdfString>()) out.push_back(s->bytes);
    if (const auto* a = object.as<PdfArray>())
        for (const auto& e : *a) collect_strings(e, out);
    const PdfDictionary* dict = object.as<PdfDictionary>() ? object.as<PdfDictionary>()
                                : object.as<PdfStream>() ? &object.as<PdfStream>()->dict : nullptr;
    if (dict)
        for (const auto& entry : dict->entries) collect_strings(entry.value, out);
}

// One variant to produce: name becomes the file name, and options go to qpdf after the two
// passwords. The owner password is the same for every variant and is set in encrypt().
struct Encrypted {
    std::string name;
    std::vector<std::string> options;
    std::string user;
};

// Gives each test a directory with a freshly written plain file, from which encrypt() makes the
// variants. The process id in the name keeps test processes that run side by side apart.
class Encryption : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("weft-encryption-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // The temporary stream is destroyed at the end of the statement, so the file is complete
        // and closed before qpdf reads it.
        std::ofstream(dir_ / "plain.pdf", std::ios::binary) << fixture();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path encrypt(const Encrypted& e) {
        const auto out = dir_ / (e.name + ".pdf");
        // qpdf needs the first option before it will write the RC4 variants. The "--" added below
        // ends the encryption options, so that what follows is read as the input and output files.
        std::vector<std::string> args{"qpdf", "--allow-weak-crypto", "--encrypt", e.user, "owner"};
        args.insert(args.end(), e.options.begin(), e.options.end());
        args.insert(args.end(), {"--", (dir_ / "plain.pdf").string(), out.string()});
        const ToolRun run = run_tool(args, kToolLimit);
        // ASSERT macros need a function returning void, so a failed run is recorded here and the
        // path is returned all the same.
        EXPECT_EQ(run.status, 0) << e.name << run.err;
        return out;
    }

    std::filesystem::path dir_;
};

// Every string and stream of the document against the reference tool.
void compare_with_reference(const std::filesystem::path& path, const std::string& password, const PdfDocument& doc) {
    const auto numbers = xref_object_numbers(*doc.xref_index, doc.bytes());
    // The fixture has six objects, so fewer would mean that the loop below checks only part of the
    // file.
    EXPECT_GE(numbers.size(), 6U);
    for (const auto n : numbers) {
        const auto loaded = load_object(doc, n);
        // A failed ASSERT leaves this function only; the calling test goes on with its next step.
        ASSERT_TRUE(loaded) << path << " " << n;
        const std::string number = std::to_string(n);
        const ToolRun shown = run_tool({"qpdf", "--password=" + password, "--show-object=" + number, path.string()}, kToolLimit);
        std::string text = shown.out;
        // For a stream the tool prints a heading before the dictionary. "Dictionary:" and its line
        // break are 12 characters, and what follows parses like any other object; text without the
        // heading is used whole.
        if (const auto dict = text.find("Dictionary:\n"); dict != std::string::npos) text = text.substr(dict + 12);
        const auto theirs = parse_text(text);
        ASSERT_TRUE(theirs) << path << " " << n << " " << text;
        std::vector<Bytes> our_strings, their_strings;
        collect_strings(**loaded, our_strings);
        collect_strings(*theirs, their_strings);
        EXPECT_EQ(our_strings, their_strings) << path << " object " << n;
        if (const auto* stream = (*loaded)->as<PdfStream>()) {
            // Raw here means decrypted but with the stream's own filters still applied, which is
            // what raw_data() holds on our side.
            const ToolRun raw = run_tool({"qpdf", "--password=" + password, "--show-object=" + number, "--raw-stream-data",
                                          path.string()},
                                         kToolLimit);
            EXPECT_EQ(text_of(stream->raw_data()), raw.out) << path << " stream " << n;
        }
    }
}

// Gives an empty text when the file opens, so that a test can state success and a particular error
// in the same kind of comparison.
std::string open_error(const std::filesystem::path& path, const std::optional<std::string>& password) {
    const auto doc = open_document(read_whole_file(path), password);
    return doc ? "" : error_text(doc.error());
}

TEST_F(Encryption, EveryRevisionOpensAndDecryptsLikeTheReferenceTool) {
    // Covers RC4 and AES, 40 to 256 bits, with metadata in the clear and with an empty user
    // password, as each takes its own path through key derivation or method choice.
    const std::vector<Encrypted> files = {
        {"rc4-40", {"40"}, "user"},
        {"rc4-128", {"128", "--use-aes=n"}, "user"},
        {"aes-128", {"128", "--use-aes=y"}, "user"},
        {"aes-128-clear-metadata", {"128", "--use-aes=y", "--cleartext-metadata"}, "user"},
        {"aes-256-r5", {"256", "--force-R5"}, "user"},
        {"aes-256-r6", {"256"}, "user"},
        {"aes-256-r6-clear-metadata", {"256", "--cleartext-metadata"}, "user"},
        {"aes-256-r6-empty-user", {"256"}, ""},
        {"rc4-128-empty-user", {"128", "--use-aes=n"}, ""},
    };
    for (const auto& e : files) {
        const auto path = encrypt(e);
        // Both passwords must lead to the same file key, so the whole comparison runs for either
        // one.
        for (const std::string& password : {e.user, std::string("owner")}) {
            const auto doc = open_document(read_whole_file(path), password);
            ASSERT_TRUE(doc) << e.name << " with " << password << ": " << error_text(doc.error());
            EXPECT_TRUE((*doc)->security_handler) << e.name;
            compare_with_reference(path, password, **doc);
        }
        EXPECT_EQ(open_error(path, "wrong"), "the password is incorrect") << e.name;
        // With an empty user password the file must open without any password given; otherwise the
        // error has to ask for one and differ from that for a wrong password.
        EXPECT_EQ(open_error(path, std::nullopt), e.user.empty() ? "" : "the document is protected by a password") << e.name;
    }
}

TEST_F(Encryption, AKeyLengthThatDisagreesWithTheKeyFallsBackToTheStandardOne) {
    // Encrypted with a 128-bit key; the dictionary then claims another length (same width, so
    // the offsets stay). The file reads as the reference tool reads the untouched one.
    const auto original = encrypt({"rc4-128-empty-user", {"128", "--use-aes=n"}, ""});
    const std::string text = text_of(*read_whole_file(original));
    const auto at = text.find("/Length 128");
    ASSERT_NE(at, std::string::npos);
    // Padded to three characters, the width of "128"; a shorter text would shift the offsets in
    // the cross-reference table.
    for (const std::string length : {" 48", " 16", "  0", "256"}) {
        std::string changed = text;
        // "/Length " is 8 characters long, so this overwrites just the number.
        changed.replace(at + 8, 3, length);
        const auto bytes = std::make_shared<const Bytes>(changed.begin(), changed.end());
        const auto doc = open_document(bytes, std::nullopt);
        ASSERT_TRUE(doc) << length << ": " << error_text(doc.error());
        // The tool reads the original file, since the claimed length was changed only in our copy
        // in memory.
        compare_with_reference(original, "", **doc);
        // Falling back to another key length must not go so far as to accept a password that does
        // not fit.
        const auto wrong = open_document(bytes, "wrong");
        EXPECT_EQ(wrong ? "" : error_text(wrong.error()), "the password is incorrect") << length;
    }
}

TEST_F(Encryption, NonAsciiPasswordsUseTheirCandidatesAndSaslPrep) {
    // "é" is one PDFDocEncoding byte; "中" has none, so its UTF-8 bytes are the second candidate.
    for (const std::string& password : {std::string("caf\xc3\xa9"), std::string("\xe4\xb8\xad\xe6\x96\x87")}) {
        for (const std::string bits : {"128", "256"}) {
            // The name uses the password's length in bytes, 5 or 6, which keeps the four files
            // apart without putting non-ASCII characters into a path.
            const auto path = encrypt({"pw-" + bits + "-" + std::to_string(password.size()), {bits}, password});
            EXPECT_EQ(open_error(path, password), "") << bits << " " << password;
            // The unaccented spelling must not pass for the accented one.
            EXPECT_EQ(open_error(path, "cafe"), "the password is incorrect") << bits;
        }
    }
}

TEST(PasswordCandidates, PdfDocEncodingFirstThenUtf8) {
    const auto candidates = [](const std::string& password) {
        std::vector<std::string> out;
        for (const auto& c : password_candidates(password)) out.emplace_back(c.begin(), c.end());
        return out;
    };
    EXPECT_EQ(candidates("secret"), std::vector<std::string>{"secret"});
    // If every character has a PDFDocEncoding byte, there is just the one candidate; the UTF-8
    // form is not added even though it differs.
    EXPECT_EQ(candidates("\xc3\xa9"), std::vector<std::string>{"\xe9"});
    // The euro sign is byte 0xA0 in PDFDocEncoding. That is why the no-break space, U+00A0, has no
    // byte of its own and drops out of the first candidate "ab" further down.
    EXPECT_EQ(candidates("\xe2\x82\xac"), std::vector<std::string>{"\xa0"});
    // The first candidate leaves out the character that cannot be encoded, the second is the whole
    // password in UTF-8.
    EXPECT_EQ(candidates("a\xe4\xb8\xad"), (std::vector<std::string>{"a", "a\xe4\xb8\xad"}));
    EXPECT_EQ(candidates("a\xc2\xa0" "b"), (std::vector<std::string>{"ab", "a\xc2\xa0" "b"}));
    // Passwords are cut to 32 bytes, the length the older revisions use.
    EXPECT_EQ(candidates(std::string(40, 'x')), std::vector<std::string>{std::string(32, 'x')});
    // These two code points are passed through as their own byte, while U+0018 gives no value
    // because byte 0x18 stands for another character.
    EXPECT_EQ(pdfdoc_encode_char(0x7F), 0x7F);
    EXPECT_EQ(pdfdoc_encode_char(0xAD), 0xAD);
    EXPECT_EQ(pdfdoc_encode_char(0x18), std::nullopt);
}

TEST(PasswordPreparation, SaslPrepWithRawBytesAsFallback) {
    const auto prepared = [](const std::string& password) {
        const auto bytes = prepare_aes256_password(password);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(prepared("I\xc2\xadX"), "IX");                 // soft hyphen maps to nothing
    EXPECT_EQ(prepared("a\xc2\xa0" "b"), "a b");             // non-ASCII space becomes a space
    EXPECT_EQ(prepared("\xe2\x85\xa8"), "IX");              // NFKC: roman numeral nine
    EXPECT_EQ(prepared("a\x07" "b"), "a\x07" "b");           // prohibited control: the raw bytes
    // AES-256 passwords are cut to 127 bytes, so of 200 only the first 127 remain.
    EXPECT_EQ(prepared(std::string(200, 'p')).size(), 127U);
}

TEST(Rc4, KnownAnswer) {
    const std::string key = "Key";
    const std::string plain = "Plaintext";
    const auto out = rc4(ConstBytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                         ConstBytes(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    // A widely used RC4 test vector. It checks the cipher against fixed bytes, which a round trip
    // through the same function could not do.
    EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}));
    // An empty key must not break the key setup; only the length of the output is checked, 9 bytes
    // as in the input.
    EXPECT_EQ(rc4({}, ConstBytes(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())).size(), 9U);
}

}  // namespace
}  // namespace weft::test
