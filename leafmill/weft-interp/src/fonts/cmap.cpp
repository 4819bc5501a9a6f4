/*
 * Turns CMap text into tables sorted for binary search, splits strings into character codes, and
 * maps a code to a CID or to UTF-8 text. While parsing, a keyword opens a block and the groups
 * read from it go to a handler that records the mapping; Unicode mappings gather apart in a set of
 * ranges and are handed over at the end. The CID tables are sorted last, so lookups need a CMap
 * that parse_cmap has returned. They walk from a map to its parent and stop at the first answer. A
 * mutex guards the process-wide store of predefined maps.
 */
#include "fonts/cmap.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "cos/parser/lexer.hpp"
#include "cos/parser/plain_object.hpp"
#include "text/utf8.hpp"
#include "io/read_file.hpp"

namespace weft {
namespace {

// The byte length sits above the code, so equal numbers of different lengths stay apart: <41>
// gives 0x1_00000041 and <0041> gives 0x2_00000041. Keys sort by length first, then by code.
constexpr std::uint64_t key_of(std::uint32_t code, int length) { return std::uint64_t(length) << 32 | code; }

std::optional<CharCode> code_of(const PdfObject& object) {
    const auto* string = object.as<PdfString>();
    // A code has one to four bytes, which is what fits the 32 bits of `code`; anything else is no
    // code, and the callers then drop the whole mapping.
    if (!string || string->bytes.empty() || string->bytes.size() > 4) return std::nullopt;
    CharCode code{0, static_cast<int>(string->bytes.size())};
    for (const auto b : string->bytes) code.code = code.code << 8 | b;
    return code;
}

// A UTF-16BE destination as UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16_to_utf8(ByteSpan bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t unit = char32_t(bytes[i]) << 8 | bytes[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = char32_t(bytes[i + 2]) << 8 | bytes[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2
                // skips the low half, which the loop would otherwise read again as an unpaired
                // surrogate.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        append_utf8(out, unit);
    }
    // A lone last byte is taken as a code point of its own, so the one-byte destination <41> still
    // gives "A".
    if (bytes.size() % 2 == 1) append_utf8(out, bytes.back());
    return out;
}

// A destination of bfrange incremented by `offset` in its last two bytes.
Bytes offset_destination(Bytes dst, std::uint32_t offset) {
    if (dst.empty()) return dst;
    std::uint32_t low = dst.back();
    if (dst.size() >= 2) low |= std::uint32_t(dst[dst.size() - 2]) << 8;
    // The sum carries from the last byte into the one before it and no further: <00FF> plus 1 is
    // <0100>, while <FFFF> plus 1 wraps to <0000>. A one-byte destination wraps at 256. Bytes
    // before these two stay as they are, so in a surrogate pair it is the low half that counts up.
    low += offset;
    dst.back() = static_cast<std::uint8_t>(low & 0xFF);
    if (dst.size() >= 2) dst[dst.size() - 2] = static_cast<std::uint8_t>((low >> 8) & 0xFF);
    return dst;
}

// Unicode mappings while a CMap is read: disjoint ranges by their low key, each later mapping
// cutting away what it covers of earlier ones. Maps mostly come in ascending order: those ranges
// are kept in a plain list until one overlaps or goes back.
class UnicodeRanges {
public:
    explicit UnicodeRanges(std::size_t limit) : limit_(limit) {}

    void add(std::uint64_t low, std::uint64_t high, ByteSpan destination) {
        // The limit counts the ranges held now, including the pieces left by cuts, and not the
        // calls made. Once it is reached, a mapping is dropped even if it would have replaced an
        // earlier one.
        if (ascending_.size() + ranges_.size() >= limit_) {
            truncated_ = true;
            return;
        }
        CMap::UnicodeRange range{low, high, low, std::string(as_text(destination))};
        // The list is used only while the map is empty. A range that starts at or below the last
        // high key ends that phase for good, since later calls find the map filled.
        if (ranges_.empty() && (ascending_.empty() || low > ascending_.back().high)) {
            ascending_.push_back(std::move(range));
            return;
        }
        // The list is ascending, so each range belongs at the end of the map and the hint spares a
        // search.
        for (auto& earlier : ascending_) ranges_.emplace_hint(ranges_.end(), earlier.low, std::move(earlier));
        ascending_.clear();
        // The cut has to come first: emplace leaves an existing entry alone, so an old range with
        // the same low key would otherwise win over the new one.
        cut(low, high);
        ranges_.emplace(low, std::move(range));
    }

    // One of the two containers is empty by now, so either path gives disjoint ranges in ascending
    // order, as lookup_unicode needs. The ranges are moved out, so this is the last call on the
    // object.
    void finish(CMap& cmap) && {
        cmap.unicode = std::move(ascending_);
        cmap.unicode.reserve(ranges_.size());
        for (auto& [low, range] : ranges_) cmap.unicode.push_back(std::move(range));
        cmap.truncated = truncated_;
    }

private:
    // Removes [low, high] from the ranges, keeping the parts of ranges that stick out of it.
    void cut(std::uint64_t low, std::uint64_t high) {
        // The ranges are disjoint, so at most one that starts at or before `low` can reach into
        // the cut: the one just before `it`. Cutting [13, 15] out of [10, 20] adds the tail [16,
        // 20] and then shortens the range to [10, 12].
        auto it = ranges_.upper_bound(low);
        if (it != ranges_.begin()) {
            auto before = std::prev(it);
            auto& range = before->second;
            if (range.high >= low) {
                // The tail is copied out before the range is shortened or erased, because it takes
                // its high key, origin and destination from there. Map iterators survive the
                // insertion, so `it` stays valid.
                if (range.high > high) insert_tail(range, high + 1);
                if (range.low < low) range.high = low - 1;
                else ranges_.erase(before);
            }
        }
        // What is left starts inside the cut and goes, except for a tail beyond `high`. Such a
        // tail starts at high + 1, which ends the loop.
        while (it != ranges_.end() && it->first <= high) {
            if (it->second.high > high) insert_tail(it->second, high + 1);
            it = ranges_.erase(it);
        }
    }

    void insert_tail(const CMap::UnicodeRange& range, std::uint64_t from) {
        // The origin is kept and not set to `from`, because lookup_unicode counts the offset into
        // the destination from it.
        ranges_.emplace(from, CMap::UnicodeRange{from, range.high, range.origin, range.destination});
    }

    std::vector<CMap::UnicodeRange> ascending_;  // all the ranges while `ranges_` is empty
    std::map<std::uint64_t, CMap::UnicodeRange> ranges_;
    std::size_t limit_;
    bool truncated_ = false;
};

// Reads a CMap as a postfix program: operands pile up until a keyword uses them. Codespace, CID
// mappings, name, writing mode and parent go straight into the CMap, but Unicode mappings reach it
// only through `finish`, which must follow `run`. The CMap and the provider are held by reference
// and must outlive the parser.
class CMapParser {
public:
    CMapParser(ByteSpan data, CMap& cmap, const CMapProvider& provider, std::size_t entry_limit, int depth)
        : lexer_{data, 0, 0}, cmap_(cmap), provider_(provider), depth_(depth), unicode_(entry_limit) {}

    void finish() && { std::move(unicode_).finish(cmap_); }

    void run() {
        std::vector<PdfObject> operands;
        while (true) {
            skip_whitespace_and_comments(lexer_);
            if (lexer_.at_end()) break;
            const auto start = lexer_.pos;
            const std::uint8_t b = lexer_.peek();
            // These bytes can start an operand; anything else is read as a keyword.
            if (b == '(' || b == '/' || b == '[' || b == '<' || b == '+' || b == '-' || b == '.' || is_digit(b)) {
                if (read_plain_object(lexer_, operands, 16)) continue;
                lexer_.object_count = 0;
                auto value = parse_object(lexer_, 0);
                if (value) {
                    // Values from parse_object beyond 16 are read but not kept, so a long run of
                    // operands without a keyword does not grow the list through this path.
                    if (operands.size() < 16) operands.push_back(std::move(*value));
                } else if (lexer_.pos == start) {
                    // A failed parse that consumed nothing must still move on, or the loop would
                    // stay at this byte forever. The empty token below is handled the same way.
                    ++lexer_.pos;
                }
                continue;
            }
            const auto token = read_token(lexer_);
            if (token.empty()) {
                ++lexer_.pos;
                continue;
            }
            keyword(as_text(token), operands);
            // Operands belong to one keyword. They are dropped after unknown ones too, so
            // leftovers cannot reach a later `def` or `usecmap`.
            operands.clear();
        }
    }

private:
    void keyword(std::string_view word, const std::vector<PdfObject>& operands) {
        // The entry count written before a begin keyword is not used: a block runs to its end
        // keyword or to the end of the data.
        if (word == "begincodespacerange") read_block("endcodespacerange", 2, [this](auto& v) { codespace(v); });
        else if (word == "begincidrange") read_block("endcidrange", 3, [this](auto& v) { cid_range(v); });
        else if (word == "begincidchar") read_block("endcidchar", 2, [this](auto& v) { cid_char(v); });
        else if (word == "beginbfrange") read_block("endbfrange", 3, [this](auto& v) { bf_range(v); });
        else if (word == "beginbfchar") read_block("endbfchar", 2, [this](auto& v) { bf_char(v); });
        else if (word == "def" && operands.size() >= 2) definition(operands[operands.size() - 2], operands.back());
        else if (word == "usecmap" && !operands.empty()) use_cmap(operands.back());
    }

    // A hex string into `slot`, reusing the buffer of the string it held: blocks are mostly short
    // hex codes, thousands of them in a predefined or ToUnicode map.
    bool read_hex_string_into(PdfObject& slot) {
        // A second '<' opens a dictionary, which is left to the general parser.
        if (lexer_.peek() != '<' || lexer_.peek_at(1) == '<') return false;
        auto* string = slot.as<PdfString>();
        if (!string) string = &slot.value.emplace<PdfString>();
        const auto body = read_hex_string_body(lexer_.data, lexer_.pos + 1, string->bytes);
        // The position has not moved yet, so the caller can try the same bytes again with the
        // general parser.
        if (!body.closed) return false;
        // A reused slot may hold a string read from another syntax, so the flag is set each time.
        string->is_hex = true;
        lexer_.pos = body.pos;
        return true;
    }

    // Reads groups of `arity` objects until `end`.
    template <class Handle>
    void read_block(std::string_view end, std::size_t arity, Handle&& handle) {
        // Handlers see the group by reference and leave its strings in place, which lets
        // read_hex_string_into reuse their buffers. `count` tells how many slots belong to the
        // current group; the others still hold older values.
        std::vector<PdfObject> group(arity);  // kept from group to group
        std::size_t count = 0;
        std::vector<PdfObject> read;
        while (true) {
            skip_whitespace_and_comments(lexer_);
            if (lexer_.at_end()) return;
            // The end keyword is looked for before each object, so a block may stop in the middle
            // of a group. That incomplete group is dropped, while those already handled stay.
            if (keyword_at(lexer_.data, lexer_.pos, end)) {
                lexer_.pos += end.size();
                return;
            }
            const auto start = lexer_.pos;
            if (!read_hex_string_into(group[count])) {
                read.clear();
                if (read_plain_object(lexer_, read, 1)) {
                    group[count] = std::move(read.front());
                } else {
                    lexer_.object_count = 0;
                    auto value = parse_object(lexer_, 0);
                    if (!value) {
                        if (lexer_.pos == start) ++lexer_.pos;
                        // An unreadable object discards the group begun so far, and the next
                        // object read becomes the first of a new group.
                        count = 0;
                        continue;
                    }
                    group[count] = std::move(*value);
                }
            }
            if (++count == arity) {
                handle(group);
                count = 0;
            }
        }
    }

    void definition(const PdfObject& key, const PdfObject& value) {
        const auto* name = key.as<PdfName>();
        if (!name) return;
        const auto text = as_text(name->bytes);
        if (text == "WMode") {
            // An integer other than 1 means horizontal; a value that is no integer leaves the mode
            // as it was.
            if (const auto mode = integer_value(value)) cmap_.wmode = *mode == 1 ? 1 : 0;
        } else if (text == "CMapName") {
            if (const auto* n = value.as<PdfName>()) cmap_.name = std::string(as_text(n->bytes));
        }
    }

    void use_cmap(const PdfObject& operand) {
        const auto* name = operand.as<PdfName>();
        if (!name || !provider_ || depth_ >= kMaxUseCMapDepth) return;
        // A map has one parent, so a later `usecmap` replaces an earlier one, even with null when
        // the provider finds nothing.
        cmap_.parent = provider_(as_text(name->bytes));
    }

    void codespace(const std::vector<PdfObject>& v) {
        const auto low = code_of(v[0]), high = code_of(v[1]);
        // One length is stored for the range, so ends of different lengths cannot form one.
        if (!low || !high || low->length != high->length) return;
        cmap_.codespace.push_back({low->code, high->code, low->length});
    }

    void cid_range(const std::vector<PdfObject>& v) {
        const auto low = code_of(v[0]), high = code_of(v[1]);
        const auto cid = integer_value(v[2]);
        if (!low || !high || !cid || *cid < 0 || high->code < low->code) return;
        // Both keys take the length of the low code, so a range stays within one code length and
        // its low key is not above its high key.
        cmap_.cid_ranges.push_back({key_of(low->code, low->length), key_of(high->code, low->length),
                                    static_cast<std::uint32_t>(*cid)});
    }

    void cid_char(const std::vector<PdfObject>& v) {
        const auto code = code_of(v[0]);
        const auto cid = integer_value(v[1]);
        if (!code || !cid || *cid < 0) return;
        cmap_.cid_singles.push_back({key_of(code->code, code->length), static_cast<std::uint32_t>(*cid)});
    }

    void bf_char(const std::vector<PdfObject>& v) {
        const auto code = code_of(v[0]);
        if (!code) return;
        if (const auto* dst = v[1].as<PdfString>()) {
            const auto key = key_of(code->code, code->length);
            // A single character is a range of one key, so it cuts into earlier ranges just as a
            // bfrange does.
            unicode_.add(key, key, dst->bytes);
        }
    }

    void bf_range(const std::vector<PdfObject>& v) {
        const auto low = code_of(v[0]), high = code_of(v[1]);
        if (!low || !high || high->code < low->code) return;
        if (const auto* dst = v[2].as<PdfString>()) {
            // One string serves the whole range and counts up with the code: <20> <7E> <0020> maps
            // 0x41 to 0020 + 0x21 = 0041.
            unicode_.add(key_of(low->code, low->length), key_of(high->code, low->length), dst->bytes);
        } else if (const auto* array = v[2].as<PdfArray>()) {
            // Computed in 64 bits because a range from 0 to FFFFFFFF has 2^32 codes, which would
            // wrap to 0 in 32. An array gives one destination per code; codes past its end, or
            // whose element is no string, get no mapping here.
            const std::uint64_t count = std::uint64_t(high->code) - low->code + 1;
            for (std::uint64_t i = 0; i < count && i < array->size(); ++i)
                if (const auto* s = (*array)[i].as<PdfString>()) {
                    const auto key = key_of(low->code + static_cast<std::uint32_t>(i), low->length);
                    unicode_.add(key, key, s->bytes);
                }
        }
    }

    Lexer lexer_;
    CMap& cmap_;
    const CMapProvider& provider_;
    int depth_;
    UnicodeRanges unicode_;
};

// Finds the nearest map in the parent chain that can split text. Codespaces are not merged: a map
// with ranges of its own hides those of its parents.
const CMap* find_with_codespace(const CMap& cmap) {
    for (const CMap* c = &cmap; c; c = c->parent.get())
        if (!c->codespace.empty() || c->identity) return c;
    return nullptr;
}

std::filesystem::path cmap_root() { return "/usr/share/poppler/cMap"; }

// Sorts the single CID mappings by code, keeping the last given for a code. Maps mostly list
// them in order already.
void settle_cid_singles(std::vector<CMap::CidSingle>& singles) {
    const auto by_code = [](const CMap::CidSingle& a, const CMap::CidSingle& b) { return a.code < b.code; };
    // The sort must be stable, as the loop below takes the last of several equal codes to be the
    // last one given.
    if (!std::is_sorted(singles.begin(), singles.end(), by_code)) std::stable_sort(singles.begin(), singles.end(), by_code);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < singles.size(); ++i) {
        // Compacts in place, with `kept` never ahead of `i`. Codes 5, 5, 6 with CIDs 1, 9, 2 end
        // up as 5 with 9 and 6 with 2.
        if (kept > 0 && singles[kept - 1].code == singles[i].code) singles[kept - 1] = singles[i];
        else singles[kept++] = singles[i];
    }
    singles.resize(kept);
}

}  // namespace

std::shared_ptr<CMap> parse_cmap(ByteSpan data, const CMapProvider& provider, std::size_t entry_limit, int depth) {
    auto cmap = std::make_shared<CMap>();
    CMapParser parser(data, *cmap, provider, entry_limit, depth + 1);
    parser.run();
    // Until this call the CMap has no Unicode mappings, and until the sorts below its CID tables
    // are in file order, which the binary searches cannot use.
    std::move(parser).finish();
    settle_cid_singles(cmap->cid_singles);
    std::sort(cmap->cid_ranges.begin(), cmap->cid_ranges.end(), [](const auto& a, const auto& b) { return a.low < b.low; });
    return cmap;
}

std::shared_ptr<CMap> identity_cmap(int wmode) {
    auto cmap = std::make_shared<CMap>();
    cmap->name = wmode ? "Identity-V" : "Identity-H";
    cmap->wmode = wmode;
    cmap->identity = true;
    // The codespace takes two bytes at a time. The CIDs need no table, since lookup_cid answers
    // from the `identity` flag.
    cmap->codespace.push_back({0, 0xFFFF, 2});
    return cmap;
}

// `pos` must be below the size of `text`, since the last line reads a byte unchecked. Each call
// moves on by at least one byte, so a caller's loop over the string ends.
CharCode next_char_code(const CMap& cmap, ByteSpan text, std::size_t& pos) {
    const CMap* spaced = find_with_codespace(cmap);
    if (spaced) {
        std::uint32_t code = 0;
        // Shorter codes are tried first. With ranges <00>-<80> and <8140>-<9FFC>, byte 41 is a
        // code by itself, while 81 fits no one-byte range and is joined with the next byte to
        // 8140.
        for (int length = 1; length <= 4 && pos + length <= text.size(); ++length) {
            code = code << 8 | text[pos + length - 1];
            for (const auto& range : spaced->codespace)
                if (range.length == length && code >= range.low && code <= range.high) {
                    pos += length;
                    return {code, length};
                }
        }
        // No range matches: take as many bytes as the shortest range whose first byte fits.
        for (const auto& range : spaced->codespace) {
            // Shifts the first byte of the range's ends down for comparison. With the ranges
            // above, 81 20 matches nothing, but 81 lies within 81 to 9F, so both bytes are
            // consumed and the text after them stays aligned.
            const int shift = 8 * (range.length - 1);
            if (text[pos] >= (range.low >> shift & 0xFF) && text[pos] <= (range.high >> shift & 0xFF) &&
                pos + range.length <= text.size()) {
                CharCode out{0, range.length};
                for (int i = 0; i < range.length; ++i) out.code = out.code << 8 | text[pos + i];
                pos += range.length;
                return out;
            }
        }
    }
    // Nothing fits, or the text ends too early: one byte becomes a code of length 1. An odd last
    // byte under an identity map comes out this way and then has no CID.
    return {text[pos++], 1};
}

std::optional<std::uint32_t> lookup_cid(const CMap& cmap, CharCode code) {
    const auto key = key_of(code.code, code.length);
    for (const CMap* c = &cmap; c; c = c->parent.get()) {
        // An identity map settles the search for both outcomes, so its parents are not asked.
        if (c->identity) return code.length == 2 ? std::optional<std::uint32_t>(code.code) : std::nullopt;
        const auto single = std::lower_bound(c->cid_singles.begin(), c->cid_singles.end(), key,
                                             [](const CMap::CidSingle& s, std::uint64_t k) { return s.code < k; });
        // Within one map a single mapping wins over a range, and a hit here hides whatever the
        // parents say.
        if (single != c->cid_singles.end() && single->code == key) return single->cid;
        auto it = std::upper_bound(c->cid_ranges.begin(), c->cid_ranges.end(), key,
                                   [](std::uint64_t k, const CMap::CidRange& r) { return k < r.low; });
        // Ranges may overlap: look back over the few that start below the key.
        for (int steps = 0; it != c->cid_ranges.begin() && steps < 8; ++steps) {
            --it;
            // The range that starts nearest below the key is tried first. With ranges 10 to 50 and
            // 20 to 30, key 25 takes the inner one, while key 40 fails there and falls back to the
            // outer one. The CID is the first one plus the distance from the low key.
            if (key <= it->high) return it->first_cid + static_cast<std::uint32_t>(key - it->low);
        }
    }
    return std::nullopt;
}

std::optional<std::string> lookup_unicode(const CMap& cmap, CharCode code) {
    const auto key = key_of(code.code, code.length);
    for (const CMap* c = &cmap; c; c = c->parent.get()) {
        auto it = std::upper_bound(c->unicode.begin(), c->unicode.end(), key,
                                   [](std::uint64_t k, const CMap::UnicodeRange& r) { return k < r.low; });
        // The ranges are disjoint, so the one before `it` is the only candidate; if it ends below
        // the key, the parent is tried. An empty destination counts as found and gives an empty
        // string, which also ends the search.
        if (it == c->unicode.begin() || key > (--it)->high) continue;
        const ByteSpan destination(reinterpret_cast<const std::uint8_t*>(it->destination.data()), it->destination.size());
        if (key == it->origin) return utf16_to_utf8(destination);
        // The distance is taken from `origin`, not `low`: a tail [16, 20] cut from a range written
        // at 10 still gives key 17 the destination plus 7.
        return utf16_to_utf8(offset_destination(Bytes(destination.begin(), destination.end()), static_cast<std::uint32_t>(key - it->origin)));
    }
    return std::nullopt;
}

CMapProvider builtin_cmap_provider() {
    struct Store {
        std::mutex lock;
        std::unordered_map<std::string, std::shared_ptr<const CMap>> loaded;
    };
    // Never destroyed: render workers are detached and may still load maps while the process exits.
    static auto* store = new Store;
    return [](std::string_view name) -> std::shared_ptr<const CMap> {
        if (name == "Identity-H" || name == "Identity-V") return identity_cmap(name == "Identity-V");
        // The name becomes one component of a path below, so names that could lead out of the
        // collection's directory are turned down.
        if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) return nullptr;
        const std::string key(name);
        {
            // The lock is released before the file is read, because a `usecmap` in it calls this
            // provider again and a std::mutex cannot be locked twice by one thread.
            std::lock_guard guard(store->lock);
            if (const auto found = store->loaded.find(key); found != store->loaded.end()) return found->second;
        }
        std::shared_ptr<const CMap> cmap;
        std::error_code error;
        // With the error code, a root directory that cannot be opened gives an empty loop and not
        // an exception. The first collection that has a readable file of this name decides.
        for (const auto& collection : std::filesystem::directory_iterator(cmap_root(), error)) {
            const auto path = collection.path() / key;
            const auto data = read_regular_file(path);
            if (!data) continue;
            cmap = parse_cmap(*data, builtin_cmap_provider());
            break;
        }
        std::lock_guard guard(store->lock);
        // A null result is stored too, so an unknown name is searched on disk once and then
        // answered from the store. If two threads load the same name together, emplace keeps the
        // first map and the other thread returns its own equal copy.
        store->loaded.emplace(key, cmap);
        return cmap;
    };
}

}  // namespace weft
