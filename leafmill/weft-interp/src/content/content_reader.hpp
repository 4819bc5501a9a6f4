#pragma once
// Reads a content stream as operators with their operands, through the object lexer.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cos/object.hpp"
#include "cos/parser/lexer.hpp"

namespace weft {

struct ContentOperation {
    std::string_view op;              // the operator keyword
    std::vector<PdfObject> operands;  // in content order
    // For an inline image ("BI"): its dictionary (keys as written) and its raw data.
    PdfDictionary inline_image;
    ByteSpan inline_data;
};

class ContentReader {
public:
    explicit ContentReader(ByteSpan data) : lexer_{data, 0, 0} {}
    // The next operation; false at the end of the data, where `operation` keeps the operands that
    // no operator took.
    bool next(ContentOperation& operation);
    // Operands left over by the previous stream of a page, taken by this stream's first operator.
    void carry(std::vector<PdfObject> operands) { carried_ = std::move(operands); }
    // Where the object or inline image that the data ends inside begins, when reading stopped
    // there: the rest of the stream was hidden by it.
    std::optional<std::size_t> unfinished_from() const { return unfinished_from_; }

private:
    bool read_inline_image(ContentOperation& operation, std::uint64_t start);
    bool stop_unfinished(std::uint64_t start);
    Lexer lexer_;
    std::vector<PdfObject> carried_;
    std::optional<std::size_t> unfinished_from_;
};

// Operands beyond this many are dropped: no operator takes that many.
inline constexpr std::size_t kMaxOperands = 4096;

}  // namespace weft
