#include "crypt/security_handler.hpp"

#include "cos/document/document.hpp"

namespace weft {

struct SecurityHandler {};

PdfResult<void> load_security_handler(PdfDocument&, const PdfObject&, const std::optional<std::string>&) {
    return pdf_fail(PdfError::unsupported_security("encrypted documents are not readable yet"));
}

PdfResult<PdfObject> decrypt_object(const PdfDocument&, const SecurityHandler&, PdfObject object, std::uint32_t,
                                    std::uint16_t) {
    return object;
}

}  // namespace weft
