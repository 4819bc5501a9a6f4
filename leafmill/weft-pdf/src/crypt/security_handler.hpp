#pragma once
// The standard security handler: installed by document open, used to decrypt loaded objects.
#include <cstdint>
#include <optional>
#include <string>

#include "cos/object.hpp"

namespace weft {

struct PdfDocument;
struct SecurityHandler;

// Reads the encryption dictionary, checks the password and installs the handler in `doc`.
PdfResult<void> load_security_handler(PdfDocument& doc, const PdfObject& encrypt, const std::optional<std::string>& password);

// The object as it reads in the clear.
PdfResult<PdfObject> decrypt_object(const PdfDocument& doc, const SecurityHandler& handler, PdfObject object,
                                    std::uint32_t number, std::uint16_t generation);

}  // namespace weft
