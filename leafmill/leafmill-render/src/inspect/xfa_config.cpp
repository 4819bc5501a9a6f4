/*
 * Finds the text of one element in an XFA packet without a full XML parser. xfa_packet_text first
 * turns the packet's bytes into UTF-8; xml_element_text then goes down a path of element names,
 * narrowing the text to one element's content at each step. The scanner works on views into the
 * caller's text and checks just the nesting of tags.
 */
#include "inspect/xfa_config.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "inspect/text_values.hpp"
#include "text/utf8.hpp"

namespace leafmill::inspect {
namespace {

std::string utf16_text(ByteSpan bytes, bool big_endian) {
    std::string out;
    weft::decode_utf16(bytes, big_endian, [&](char32_t c) { weft::append_utf8(out, c); });
    return out;
}

bool starts_with_bytes(ByteSpan bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The end of the element name in a tag body: the first white space or "/".
std::size_t name_end(std::string_view body) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(body.data());
    const auto length = static_cast<std::int32_t>(body.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // Both "config/" and "config a='1'" give "config". Malformed bytes have a negative value
        // and count as part of the name.
        if (c == '/' || (c >= 0 && u_isUWhiteSpace(c))) return static_cast<std::size_t>(at);
    }
    return body.size();
}

// Prefixes are dropped without looking up their namespace, so "a:config" and "config" are the same
// element.
std::string_view local_name(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The content of the first top-level element named `wanted`, or nothing.
std::optional<std::string_view> element_content(std::string_view text, std::string_view wanted) {
    // Names of the elements now open. An empty stack means top level, the one place where `wanted`
    // is looked for; a deeper element of that name is passed over.
    std::vector<std::string_view> open;
    std::optional<std::size_t> content_start;
    std::size_t position = 0;
    const auto skip_to = [&](std::size_t from, std::string_view end) -> bool {
        const auto found = text.find(end, from);
        if (found == std::string_view::npos) return false;
        position = found + end.size();
        return true;
    };
    while (true) {
        const auto lt = text.find('<', position);
        if (lt == std::string_view::npos) return std::nullopt;
        const auto rest = text.substr(lt);
        // Comments and CDATA come before the general "<!" case, which would stop at the first ">"
        // inside them.
        if (rest.size() > 3 && rest.starts_with("<!--")) {
            if (!skip_to(lt, "-->")) return std::nullopt;
            continue;
        }
        if (rest.size() >= 9 && rest.starts_with("<![CDATA[")) {
            if (!skip_to(lt, "]]>")) return std::nullopt;
            continue;
        }
        if (rest.size() > 1 && (rest.starts_with("<?") || rest.starts_with("<!"))) {
            if (!skip_to(lt, ">")) return std::nullopt;
            continue;
        }
        const auto gt = text.find('>', lt);
        if (gt == std::string_view::npos) return std::nullopt;
        std::string_view body = text.substr(lt + 1, gt - lt - 1);
        position = gt + 1;
        if (body.starts_with('/')) {
            body.remove_prefix(1);
            const auto name = local_name(body.substr(0, name_end(body)));
            // A closing tag that does not match the innermost open element ends the search, as the
            // nesting can no longer be relied on.
            if (open.empty() || open.back() != name) return std::nullopt;
            open.pop_back();
            // `lt` is the start of the closing tag, so the content of "x" in <x><y>1</y></x> is
            // <y>1</y>.
            if (open.empty() && content_start) return text.substr(*content_start, lt - *content_start);
            continue;
        }
        const auto name = local_name(body.substr(0, name_end(body)));
        if (body.ends_with('/')) {
            // A self-closed match has no content, and later elements of the same name are not
            // tried.
            if (open.empty() && name == wanted) return std::nullopt;
            continue;
        }
        if (open.empty() && name == wanted) content_start = position;
        open.push_back(name);
    }
}

}  // namespace

std::string xfa_packet_text(ByteSpan bytes) {
    if (starts_with_bytes(bytes, {0xFF, 0xFE})) return utf16_text(bytes.subspan(2), false);
    if (starts_with_bytes(bytes, {0xFE, 0xFF})) return utf16_text(bytes.subspan(2), true);
    // Without a byte order mark, a leading "<" stored in two bytes shows that the text is UTF-16
    // and in which byte order.
    if (starts_with_bytes(bytes, {0x3C, 0x00})) return utf16_text(bytes, false);
    if (starts_with_bytes(bytes, {0x00, 0x3C})) return utf16_text(bytes, true);
    if (starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF})) return weft::utf8_lossy(bytes.subspan(3));
    return weft::utf8_lossy(bytes);
}

std::optional<std::string> xml_element_text(std::string_view text, const std::vector<std::string_view>& path) {
    // Each step searches the content found by the one before, so the names must run from the
    // outermost element inward. An empty path leaves the whole text.
    for (const auto name : path) {
        const auto content = element_content(text, name);
        if (!content) return std::nullopt;
        text = *content;
    }
    std::string trimmed = trim_white_space(std::string(text));
    // A remaining "<" means child elements, a comment or CDATA, so the content is not plain text
    // and is refused. Entities such as &amp; are returned as written.
    if (trimmed.empty() || trimmed.find('<') != std::string::npos) return std::nullopt;
    return trimmed;
}

}  // namespace leafmill::inspect
