/*
 * Carries out the subcommands that look at a PDF file's objects, in two ways. The offset commands
 * parse whatever stands at a byte position, without opening the document, while the document
 * commands open it, with a password if given, and find objects by number. In both, a run function
 * checks the arguments, reads the file and calls a helper that returns text, bytes or an error.
 * Results are written only once the helper has succeeded, so a failed object or stream leaves the
 * output empty.
 */
#include "commands.hpp"
#include "json/json.hpp"
#include "subcommands.hpp"

#include <charconv>
#include <ostream>

#include <fmt/format.h>

#include "cos/document/objects.hpp"
#include "cos/document/open.hpp"
#include "cos/document/repair.hpp"
#include "cos/parser/indirect.hpp"
#include "text/utf8.hpp"
#include "cos/write_object.hpp"
#include "filters/filter_chain.hpp"
#include "io/read_file.hpp"
#include "pdf_limits.hpp"

namespace weft {
namespace {

// The whole file is loaded into one shared read-only buffer, which the parsing functions take as
// it is. The error has no line end; callers add it.
std::expected<SharedBuffer, std::string> read_file(const std::string& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return std::unexpected(fmt::format("cannot open {}", path));
    return std::make_shared<const Bytes>(std::move(*bytes));
}

// Takes decimal digits only, and all of the text: "12x", "-1", an empty string and a value beyond
// 64 bits all give nothing.
std::optional<std::uint64_t> parse_number(const std::string& text) {
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Needs no cross-reference data, so it can show an object the document's index does not list.
PdfResult<IndirectObject> object_at(const SharedBuffer& file, std::uint64_t offset) {
    const EndstreamIndex endstream;
    return parse_indirect_object(*file, file, offset, {}, &endstream);
}

// FILE OFFSET arguments: the file and the offset, or the error text.
std::expected<std::pair<SharedBuffer, std::uint64_t>, std::string> file_and_offset(const std::vector<std::string>& args) {
    if (args.size() != 3) return std::unexpected(subcommand_usage(args[0]));
    const auto offset = parse_number(args[2]);
    if (!offset) return std::unexpected(fmt::format("invalid offset {}\n", args[2]));
    auto file = read_file(args[1]);
    if (!file) return std::unexpected(file.error() + "\n");
    return std::pair{std::move(*file), *offset};
}

// Lets a caller print and return the failure status in one statement.
int report(std::ostream& err, const std::string& text) {
    err << text;
    return 1;
}

}  // namespace

// Parses afresh on each call. With no document to ask for a decoding limit, it uses the fixed
// kMaxDocumentDecodeBytes.
PdfResult<Bytes> decode_stream_at(const SharedBuffer& file, std::uint64_t offset) {
    auto parsed = object_at(file, offset);
    if (!parsed) return pdf_fail(parsed.error());
    const auto* stream = parsed->object.as<PdfStream>();
    if (!stream) return pdf_fail(PdfError::decode(fmt::format("object {} is not a stream", parsed->number)));
    return decode_stream_data(*stream, kMaxDocumentDecodeBytes);
}

// The header shows the number and generation found in the file at that offset, not ones the user
// asked for.
PdfResult<std::string> object_text_at(const SharedBuffer& file, std::uint64_t offset) {
    auto parsed = object_at(file, offset);
    if (!parsed) return pdf_fail(parsed.error());
    return fmt::format("{} {} obj\n{}\nendobj\n", parsed->number, parsed->generation, write_pdf_syntax(parsed->object));
}

// Gives a line in either case; a document that does not open becomes an object whose one key is
// "error". The keys keep the order they are set in, and run_document_command relies on that.
std::string info_line(const SharedBuffer& file, const std::optional<std::string>& password) {
    nlohmann::ordered_json line;
    const auto doc = open_document(file, password);
    if (!doc) {
        line["error"] = pdf_error_message(doc.error());
        // The replace handler puts a substitute character where text is not valid UTF-8; the
        // default handler would throw. An indent of -1 keeps it all on one line.
        return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const PdfDocument& d = **doc;
    line["version"] = d.version;
    line["objects"] = xref_object_numbers(*d.xref_index, d.bytes()).size();
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    // PDF names are raw bytes, so the keys are converted before they become JSON strings.
    for (const auto& entry : d.trailer.entries) keys.push_back(utf8_lossy(entry.key));
    line["trailer"] = std::move(keys);
    line["warnings"] = *d.warnings;
    line["rebuiltWithoutPrev"] = d.rebuilt_without_prev;
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PdfResult<std::string> document_object_text(const SharedBuffer& file, std::uint32_t number, std::optional<std::uint16_t> generation,
                                            const std::optional<std::string>& password) {
    const auto doc = open_document(file, password);
    if (!doc) return pdf_fail(doc.error());
    const PdfDocument& d = **doc;
    // A given generation goes through the checked loader; without one the object is looked up by
    // number alone.
    const auto loaded = generation ? load_object_checked(d, number, *generation) : load_object(d, number);
    if (!loaded) return pdf_fail(loaded.error());
    // Shows the generation asked for, or else the one the index has for this number.
    const std::uint16_t shown = generation.value_or(reference_generation(*d.xref_index, d.bytes(), number));
    return fmt::format("{} {} obj\n{}\nendobj\n", number, shown, write_pdf_syntax(**loaded));
}

// Opens the document for this one call. The decoding limit is the opened document's own, unlike in
// decode_stream_at.
PdfResult<Bytes> document_stream_data(const SharedBuffer& file, std::uint32_t number,
                                     const std::optional<std::string>& password) {
    const auto doc = open_document(file, password);
    if (!doc) return pdf_fail(doc.error());
    const auto loaded = load_object(**doc, number);
    if (!loaded) return pdf_fail(loaded.error());
    const auto* stream = (*loaded)->as<PdfStream>();
    if (!stream) return pdf_fail(PdfError::decode(fmt::format("object {} is not a stream", number)));
    return decode_stream_data(*stream, (*doc)->decode_limit);
}

namespace {

// Writes unformatted, so zero bytes and line ends in the data pass through unchanged.
void write_bytes(std::ostream& out, const Bytes& data) {
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::optional<std::uint32_t> parse_u32(const std::string& text) {
    const auto value = parse_number(text);
    // Checked before narrowing: 4294967296 would otherwise become object 0.
    if (!value || *value > 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

// Handles "info" and "object" by name and treats any other command as "stream", so the caller must
// pass only those three. args[0] has to be present.
int run_document_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                         std::ostream& out, std::ostream& err) {
    const std::string& command = args[0];
    // The counts include the command itself: info takes exactly 2, stream 3, and object 3 or 4
    // because its generation is optional.
    const std::size_t max_args = command == "object" ? 4 : command == "info" ? 2 : 3;
    if (args.size() < (command == "info" ? 2 : 3) || args.size() > max_args) return report(err, subcommand_usage(command));
    auto file = read_file(args[1]);
    if (!file) return report(err, file.error() + "\n");
    if (command == "info") {
        const std::string line = info_line(*file, password);
        out << line << "\n";
        out.flush();
        // The status is read off the text. Only a failed open puts "error" first, since a good
        // line starts with "version". The failure line goes to out, not err.
        return line.starts_with("{\"error\"") ? 1 : 0;
    }
    const auto number = parse_u32(args[2]);
    if (!number) return report(err, fmt::format("invalid object number {}\n", args[2]));
    if (command == "object") {
        std::optional<std::uint16_t> generation;
        if (args.size() == 4) {
            const auto value = parse_number(args[3]);
            // Tested before the cast, which would turn 65536 into generation 0.
            if (!value || *value > 65535) return report(err, fmt::format("invalid generation {}\n", args[3]));
            generation = static_cast<std::uint16_t>(*value);
        }
        const auto text = document_object_text(*file, *number, generation, password);
        if (!text) return report(err, pdf_error_message(text.error()) + "\n");
        out << *text;
    } else {
        const auto data = document_stream_data(*file, *number, password);
        if (!data) return report(err, pdf_error_message(data.error()) + "\n");
        write_bytes(out, *data);
    }
    out.flush();
    return 0;
}

// Takes a password only to match the other run functions' signature, and ignores it. Any command
// but "object-at" decodes the stream.
int run_offset_command(const std::vector<std::string>& args, const std::optional<std::string>&, std::ostream& out,
                       std::ostream& err) {
    const auto input = file_and_offset(args);
    if (!input) return report(err, input.error());
    // These names refer into input, which therefore has to stay alive until the output is written.
    const auto& [file, offset] = *input;
    if (args[0] == "object-at") {
        const auto text = object_text_at(file, offset);
        if (!text) return report(err, pdf_error_message(text.error()) + "\n");
        out << *text;
    } else {
        const auto data = decode_stream_at(file, offset);
        if (!data) return report(err, pdf_error_message(data.error()) + "\n");
        write_bytes(out, *data);
    }
    out.flush();
    return 0;
}

}  // namespace weft
