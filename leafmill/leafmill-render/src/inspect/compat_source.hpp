#pragma once
// The object source over the compatibility library (qpdf), used when the own reader fails or
// looks unreliable. The library and its dependencies load on first use, from a module beside the
// program, so the tools that never need it start without them.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "inspect/object_source.hpp"

namespace leafmill::inspect {

using CompatLoad = std::expected<std::unique_ptr<ObjectSource>, std::string>;

// Loads the document from the shared bytes (kept for the source's life); the error is the
// library's own text, or why the module could not be loaded.
CompatLoad load_compat_source(weft::SharedBuffer bytes, const std::optional<std::string>& password);

// The module's one entry, looked up by name.
using CompatLoadEntry = CompatLoad (*)(weft::SharedBuffer bytes, const std::optional<std::string>& password);
inline constexpr const char* kCompatModuleFile = "libleafmill_compat.so";
inline constexpr const char* kCompatEntryName = "leafmill_compat_load";

}  // namespace leafmill::inspect
