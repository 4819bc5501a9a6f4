#pragma once
// The one XFA setting the report needs: the configuration packet's text and a forgiving reader
// of an element's plain text content along a path of element names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/compat_object.hpp"

namespace leafmill::inspect {

// The packet bytes as UTF-8, the encoding taken from a byte-order mark or the first "<".
std::string xfa_packet_text(ByteSpan bytes);

// The trimmed text of the first top-level element reached by `path` (names compared without
// namespace prefixes); nothing for markup content, empty text or malformed markup.
std::optional<std::string> xml_element_text(std::string_view text, const std::vector<std::string_view>& path);

}  // namespace leafmill::inspect
