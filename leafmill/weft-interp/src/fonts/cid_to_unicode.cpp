#include "fonts/cid_to_unicode.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

#include "cos/parser/lexer.hpp"
#include "io/read_file.hpp"

namespace weft {
namespace {

// One code point per line in hexadecimal; a line that is not one (too long, empty, or with other
// characters) maps its CID to nothing.
char32_t table_line_value(std::string_view line) {
    if (line.empty() || line.size() > 8) return 0;
    char32_t value = 0;
    for (const char ch : line) {
        const int digit = hex_digit_value(static_cast<unsigned char>(ch));
        if (digit < 0) return 0;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

std::shared_ptr<const CidUnicodeTable> read_table(const std::string& collection) {
    const auto file = read_regular_file("/usr/share/poppler/cidToUnicode/" + collection);
    if (!file) return nullptr;
    auto table = std::make_shared<CidUnicodeTable>();
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    table->reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (std::size_t at = 0; at < text.size();) {
        // Nearly every line is four digits; a process that shows one line of text reads a whole table.
        if (at + 4 < text.size() && text[at + 4] == '\n') {
            const auto digit = [&](std::size_t i) { return static_cast<char32_t>(kHexClasses[static_cast<unsigned char>(text[at + i])]); };
            const char32_t a = digit(0), b = digit(1), c = digit(2), d = digit(3);
            if ((a | b | c | d) < 16) {
                table->push_back(a << 12 | b << 8 | c << 4 | d);
                at += 5;
                continue;
            }
        }
        const std::size_t end = std::min(text.find('\n', at), text.size());
        table->push_back(table_line_value(text.substr(at, end - at)));
        at = end + 1;
    }
    return table;
}

}  // namespace

std::shared_ptr<const CidUnicodeTable> collection_unicode_table(std::string_view collection) {
    // Never destroyed: render workers are detached and may still read tables while the process exits.
    static auto& lock = *new std::mutex;
    static auto& tables = *new std::map<std::string, std::shared_ptr<const CidUnicodeTable>, std::less<>>;
    if (collection != "Adobe-Japan1" && collection != "Adobe-GB1" && collection != "Adobe-CNS1" && collection != "Adobe-Korea1")
        return nullptr;
    std::lock_guard guard(lock);
    if (const auto found = tables.find(collection); found != tables.end()) return found->second;
    auto table = read_table(std::string(collection));
    tables.emplace(std::string(collection), table);
    return table;
}

}  // namespace weft
