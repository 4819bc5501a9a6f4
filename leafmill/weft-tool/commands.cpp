#include "commands.hpp"
#include "interp_commands.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <ostream>

#include <fmt/format.h>

#include "cos/parser/indirect.hpp"
#include "cos/write_object.hpp"
#include "filters/filter_chain.hpp"

namespace weft {
namespace {

constexpr const char* kUsage =
    "usage: weft object-at FILE OFFSET\n"
    "       weft decode-at FILE OFFSET\n";

std::expected<SharedBuffer, std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot open {}", path));
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path));
    return std::make_shared<const Bytes>(std::move(bytes));
}

std::optional<std::uint64_t> parse_number(const std::string& text) {
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

PdfResult<IndirectObject> object_at(const SharedBuffer& file, std::uint64_t offset) {
    const EndstreamIndex endstream;
    return parse_indirect_object(*file, file, offset, {}, &endstream);
}

// FILE OFFSET arguments: the file and the offset, or the error text.
std::expected<std::pair<SharedBuffer, std::uint64_t>, std::string> file_and_offset(const std::vector<std::string>& args) {
    if (args.size() != 3) return std::unexpected(std::string(kUsage));
    const auto offset = parse_number(args[2]);
    if (!offset) return std::unexpected(fmt::format("invalid offset {}\n", args[2]));
    auto file = read_file(args[1]);
    if (!file) return std::unexpected(file.error() + "\n");
    return std::pair{std::move(*file), *offset};
}

int report(std::ostream& err, const std::string& text) {
    err << text;
    return 1;
}

}  // namespace

PdfResult<Bytes> decode_stream_at(const SharedBuffer& file, std::uint64_t offset) {
    auto parsed = object_at(file, offset);
    if (!parsed) return pdf_fail(parsed.error());
    const auto* stream = parsed->object.as<PdfStream>();
    if (!stream) return pdf_fail(PdfError::decode(fmt::format("object {} is not a stream", parsed->number)));
    return decode_stream_data(*stream, kToolDecodeLimit);
}

PdfResult<std::string> object_text_at(const SharedBuffer& file, std::uint64_t offset) {
    auto parsed = object_at(file, offset);
    if (!parsed) return pdf_fail(parsed.error());
    return fmt::format("{} {} obj\n{}\nendobj\n", parsed->number, parsed->generation, write_pdf_syntax(parsed->object));
}

int run_weft(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return report(err, kUsage);
    const std::string& command = args[0];
    if (command == "pages") return run_pages_command(args, out, err);
    if (command == "trace") return run_trace_command(args, out, err);
    if (command == "object-at" || command == "decode-at") {
        const auto input = file_and_offset(args);
        if (!input) return report(err, input.error());
        const auto& [file, offset] = *input;
        if (command == "object-at") {
            const auto text = object_text_at(file, offset);
            if (!text) return report(err, pdf_error_message(text.error()) + "\n");
            out << *text;
        } else {
            const auto data = decode_stream_at(file, offset);
            if (!data) return report(err, pdf_error_message(data.error()) + "\n");
            out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
        }
        out.flush();
        return 0;
    }
    return report(err, kUsage);
}

}  // namespace weft
