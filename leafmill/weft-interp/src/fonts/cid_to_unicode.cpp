#include "fonts/cid_to_unicode.hpp"

#include <fstream>
#include <map>
#include <mutex>

namespace weft {
namespace {

std::shared_ptr<const CidUnicodeTable> read_table(const std::string& collection) {
    std::ifstream in("/usr/share/poppler/cidToUnicode/" + collection);
    if (!in) return nullptr;
    auto table = std::make_shared<CidUnicodeTable>();
    std::string line;
    while (std::getline(in, line)) {
        char32_t value = 0;
        bool valid = !line.empty() && line.size() <= 8;
        for (const char ch : line) {
            const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
            if (digit < 0) {
                valid = false;
                break;
            }
            value = value * 16 + static_cast<char32_t>(digit);
        }
        table->push_back(valid ? value : 0);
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
