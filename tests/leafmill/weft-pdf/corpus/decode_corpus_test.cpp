// Decoding of every stream of the corpus against the reference tool's decoded data.
#include <chrono>
#include <map>
#include <sstream>

#include "commands.hpp"
#include "corpus/corpus_support.hpp"
#include "cos/parser/indirect.hpp"
#include "filters/filter_chain.hpp"
#include "json/json.hpp"

namespace weft::test {
namespace {

// Measured from the start of check_file and looked at between streams, so one slow decode is not
// interrupted, but the next stream to compare then ends the file with a failure.
constexpr auto kFileBudget = std::chrono::seconds(60);
// Larger reference outputs (inline image data) cost more to parse under the sanitizers than the
// whole rest of the corpus; such files are counted and left out.
constexpr std::size_t kMaxJsonBytes = 8 << 20;

// Characters outside the alphabet, such as line breaks and the closing "=", are skipped, and fewer
// than eight bits left at the end are dropped. For "TWE=" the values are 19, 22 and 4: the first
// two give 12 bits, from which 0x4D is taken, the third brings the 4 left over to 10, which gives
// 0x61, and the last 2 bits are dropped.
Bytes base64_decode(const std::string& text) {
    // Built on the first call. Initialisation of a local static is thread-safe, which matters
    // because check_file runs on several threads at once.
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
        return t;
    }();
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    for (const unsigned char c : text) {
        if (table[c] < 0) continue;
        // The accumulator is not masked: at most its 12 lowest bits still count, older ones shift
        // out of the unsigned value, and the cast to one byte below cuts off whatever is above.
        acc = (acc << 6) | static_cast<unsigned>(table[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

// "N/G: uncompressed; offset = X" lines: object number and generation to offset.
std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> uncompressed_offsets(const std::string& xref) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> offsets;
    std::istringstream lines(xref);
    std::string line;
    unsigned long number = 0, generation = 0;
    unsigned long long offset = 0;
    // A line such as "12/0: uncompressed; offset = 3456" gives {12, 0} the offset 3456. Entries of
    // another kind stop matching at the word after the colon, convert fewer than three values and
    // stay out of the map, so check_file passes over those objects.
    while (std::getline(lines, line))
        if (std::sscanf(line.c_str(), "%lu/%lu: uncompressed; offset = %llu", &number, &generation, &offset) == 3)
            offsets[{static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(generation)}] = offset;
    return offsets;
}

// What one file adds to the totals. It starts as skipped, so an early return from check_file needs
// no further marking; a file with too large an output is both skipped and too_large.
struct DecodeOutcome {
    std::size_t compared = 0;
    std::vector<std::string> differences;  // listed: the reference tool differs on purpose
    std::vector<std::string> failures;
    bool skipped = true;
    bool too_large = false;
};

// Why our bytes may differ from the reference tool's on purpose, or empty.
std::string intended_difference(const PdfStream& stream, const Bytes& ours, const Bytes& theirs) {
    // Dereferenced below without a check: check_file calls this only after filter_names has
    // succeeded for the same dictionary.
    const auto names = filter_names(stream.dict);
    const auto params = decode_parms_list(stream.dict);
    std::size_t position = 0;
    bool first = true;
    while (const auto step = next_filter_step(*names, params, position)) {
        const auto raw = stream.raw_data();
        // Only the first filter reads the raw data itself, so only there can the raw bytes show a
        // zlib header. The low four bits must be 8 for DEFLATE, the top bit clear for a window of
        // at most 32 KiB, and the two bytes together a multiple of 31: 0x78 0x9C passes, as 30876
        // is 31 * 996.
        if (first && step->kind == FilterKind::FlateDecode &&
            !(raw.size() >= 2 && (raw[0] & 0x8F) == 0x08 && (raw[0] * 256U + raw[1]) % 31 == 0))
            return "raw DEFLATE without a zlib header";
        // The defined values are 1 for none, 2 for TIFF and 10 to 15 for PNG, so a stream
        // declaring 3 or 16, say, is listed and not failed.
        const auto p = step->params.predictor;
        if ((step->kind == FilterKind::FlateDecode || step->kind == FilterKind::LZWDecode) && p != 1 && p != 2 &&
            (p < 10 || p > 15))
            return "predictor value " + std::to_string(p);
        // Accepted only when our output is a shorter, exact beginning of the other one. A wrong
        // byte before the point where we stop still makes the stream a failure.
        if (p >= 10 && p <= 15 && ours.size() < theirs.size() && std::equal(ours.begin(), ours.end(), theirs.begin()))
            return "PNG row tag above 4";
        first = false;
    }
    // Empty means unexplained, and check_file then files the stream under failures.
    return {};
}

// Covers a reference as the entry itself and as an element of its array. check_file parses a
// single object out of the file and has no document through which to follow either.
bool has_indirect_parms(const PdfDictionary& dict) {
    const PdfObject* parms = dict.get("DecodeParms");
    if (!parms) return false;
    if (parms->as<ObjectId>()) return true;
    const auto* array = parms->as<PdfArray>();
    return array && std::any_of(array->begin(), array->end(), [](const PdfObject& o) { return o.as<ObjectId>(); });
}

// Takes the list of streams and their expected data from one qpdf run and their offsets from a
// second, then parses and decodes them straight from the file bytes without opening the document.
DecodeOutcome check_file(const std::filesystem::path& path) {
    DecodeOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    const ToolRun json = run_tool({"qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                                   "--decode-level=generalized", path.string()},
                                  kToolLimit);
    // Anything on the error output, even a mere warning, leaves the file out, as does a run that
    // hit the time limit, whose status is -1.
    if (json.status != 0 || !json.err.empty()) return outcome;
    if (json.out.size() > kMaxJsonBytes) {
        outcome.too_large = true;
        return outcome;
    }
    // The false turns exceptions off, so malformed output comes back as a discarded value and does
    // not throw inside a worker thread.
    const auto document = nlohmann::json::parse(json.out, nullptr, false);
    if (document.is_discarded()) return outcome;
    const auto& objects = document["qpdf"][1];
    // Streams are read here as they lie in the file, with no decryption, so those of an encrypted
    // file could not match.
    if (objects.contains("trailer") && objects["trailer"]["value"].contains("/Encrypt")) return outcome;
    const auto offsets = uncompressed_offsets(run_tool({"qpdf", "--show-xref", path.string()}, kToolLimit).out);
    outcome.skipped = false;

    const SharedBuffer file = read_whole_file(path);
    const std::uint64_t header = header_position(*file);
    const EndstreamIndex endstream;
    for (const auto& [key, value] : objects.items()) {
        unsigned number = 0, generation = 0;
        // A /Filter still present means the tool passed the data on without decoding it, which
        // leaves nothing to compare with.
        if (!value.contains("stream") || value["stream"]["dict"].contains("/Filter")) continue;
        if (std::sscanf(key.c_str(), "obj:%u %u R", &number, &generation) != 2) continue;
        const auto found = offsets.find({number, generation});
        if (found == offsets.end()) continue;
        if (std::chrono::steady_clock::now() - started > kFileBudget) {
            outcome.failures.push_back(path.filename().string() + ": over the per-file time limit");
            break;
        }
        // The tool counts from the "%PDF-" header: with 10 bytes of junk before it, a listed
        // offset of 15 is byte 25 of the file.
        const std::uint64_t offset = header + found->second;
        bool indirect_length = false;
        // Supplies no length and only records that one was asked for, so that the stream can be
        // left out further down.
        const LengthResolver note_indirect = [&](std::uint32_t, std::uint16_t) {
            indirect_length = true;
            return std::optional<std::int64_t>{};
        };
        const auto parsed = parse_indirect_object(*file, file, offset, note_indirect, &endstream);
        const std::string where = path.filename().string() + " " + key;
        // A wrong cross-reference offset needs the document's object loader; compared there.
        if (parsed && parsed->number != number) continue;
        if (!parsed || !parsed->object.as<PdfStream>()) {
            outcome.failures.push_back(where + ": not parsed as a stream");
            continue;
        }
        const PdfStream& stream = *parsed->object.as<PdfStream>();
        // Indirect lengths and indirect parameters need the object loader too.
        if (indirect_length || has_indirect_parms(stream.dict)) continue;
        const auto names = filter_names(stream.dict);
        if (!names) continue;
        // Relies on the order of the FilterKind enumerators: those up to and including
        // RunLengthDecode are compared. An enumerator added before it would join the comparison.
        // An empty list of names passes too.
        const bool all_ours = std::all_of(names->begin(), names->end(), [](ByteSpan name) {
            const auto kind = filter_kind_of(name);
            return kind <= FilterKind::RunLengthDecode;
        });
        if (!all_ours) continue;
        const auto ours = decode_stream_at(file, offset);
        const Bytes theirs = base64_decode(value["stream"]["data"].get<std::string>());
        // Counted before the result is looked at, so streams that fail to decode are part of the
        // total as well.
        ++outcome.compared;
        if (!ours) {
            outcome.failures.push_back(where + ": " + pdf_error_message(ours.error()));
        } else if (*ours != theirs) {
            const std::string reason = intended_difference(stream, *ours, theirs);
            const std::string sizes = " (" + std::to_string(ours->size()) + " vs " + std::to_string(theirs.size()) + " bytes)";
            (reason.empty() ? outcome.failures : outcome.differences).push_back(where + ": " + (reason.empty() ? "differs" : reason) + sizes);
        }
    }
    return outcome;
}

TEST(DecodeCorpus, StreamsDecodeLikeTheReferenceTool) {
    const auto files = corpus::pdf_sample(16);
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpus_dir();
    // Guards the totals and lists below. check_file runs before the lock is taken, so only the
    // merging is serialised.
    std::mutex mutex;
    std::size_t compared = 0, files_checked = 0, too_large = 0;
    std::vector<std::string> differences, failures;
    // The item type is spelled out because it cannot be deduced from a lambda passed where a
    // std::function is expected.
    for_each_parallel<std::filesystem::path>(files, [&](const std::filesystem::path& path) {
        const DecodeOutcome outcome = check_file(path);
        const std::lock_guard lock(mutex);
        files_checked += outcome.skipped ? 0 : 1;
        too_large += outcome.too_large ? 1 : 0;
        compared += outcome.compared;
        differences.insert(differences.end(), outcome.differences.begin(), outcome.differences.end());
        failures.insert(failures.end(), outcome.failures.begin(), outcome.failures.end());
    });
    // Threads finish in no fixed order; sorting keeps the printed list comparable from run to run.
    std::sort(differences.begin(), differences.end());
    for (const auto& line : differences) std::cout << "intended difference: " << line << "\n";
    std::cout << files_checked << " files, " << compared << " streams compared, " << too_large
              << " files with too large reference output left out\n";
    // Keeps the test from passing when nearly everything was skipped: 100 files need at least 101
    // compared streams.
    EXPECT_GT(compared, files.size());
    for (const auto& line : failures) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace weft::test
