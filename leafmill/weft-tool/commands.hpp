#pragma once
// The subcommands of `weft`. Each writes its result to `out`, its error to `err`, and returns the
// process exit status.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cos/object.hpp"

namespace weft {

// The decoded data of the stream object whose header is at `offset`.
PdfResult<Bytes> decode_stream_at(const SharedBuffer& file, std::uint64_t offset);
// The object at `offset` in PDF syntax, between its "N G obj" and "endobj" lines.
PdfResult<std::string> object_text_at(const SharedBuffer& file, std::uint64_t offset);

// One line of JSON describing the opened document, or {"error": ...} when it does not open.
std::string info_line(const SharedBuffer& file, const std::optional<std::string>& password = std::nullopt);
// Object `number` loaded through the document's index, in PDF syntax.
PdfResult<std::string> document_object_text(const SharedBuffer& file, std::uint32_t number,
                                            std::optional<std::uint16_t> generation,
                                            const std::optional<std::string>& password = std::nullopt);
// The decoded data of stream object `number`.
PdfResult<Bytes> document_stream_data(const SharedBuffer& file, std::uint32_t number,
                                     const std::optional<std::string>& password = std::nullopt);

// weft info FILE, weft object FILE NUM [GEN], weft stream FILE NUM: through the document's index.
int run_document_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                         std::ostream& out, std::ostream& err);
// weft object-at FILE OFFSET, weft decode-at FILE OFFSET: the object parsed where it stands.
int run_offset_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                       std::ostream& out, std::ostream& err);

}  // namespace weft
