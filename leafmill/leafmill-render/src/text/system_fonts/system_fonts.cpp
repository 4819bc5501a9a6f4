/*
 * Answers font requests for the four CJK character collections with a face installed on the system
 * and hands other requests to the fallback provider. A request is reduced to script, style and
 * boldness; the search turns these into an ordered list of files, and the first file with an
 * eligible face wins. Two process-wide caches hold the results, one by file path and one by
 * script, style and boldness, and both remember failures. The lookup lock is held while the search
 * takes the file lock, so code added here must not take them in the opposite order.
 */
#include "leafmill/text/system_fonts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <unicode/uchar.h>

#include "../unicode_text.h"
#include "fontconfig_candidates.h"
#include "sfnt_reader.h"

namespace leafmill::text {

namespace {

// 96 MiB, passed to open_font_file as its limit.
constexpr std::uintmax_t kMaxFontFileBytes = 100663296;
// Bounds the scan in best_face, which does not stop at the first index that fails to open; faces
// from index 32 on are not considered.
constexpr std::uint32_t kMaxFaces = 32;

// The test character decides whether a face is eligible at all; the name keys only raise its
// score.
struct ScriptInfo {
  char32_t test_character;
  std::vector<std::string_view> name_keys;
};

// The enum value is the row index, so the rows must stay in the order of CjkScript.
const ScriptInfo& info_of(CjkScript script) {
  static const ScriptInfo infos[] = {
      {U'\u7269', {"JP", "Japanese"}},
      {U'\u6B22', {"SC", "GB"}},
      {U'\u8AAA', {"TC", "HK", "CNS"}},
      {U'\uD55C', {"KR", "Korean"}},
  };
  return infos[static_cast<int>(script)];
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// Bytes outside A to Z are left alone, so UTF-8 sequences still match after lowering.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Words of a text split at Unicode white space.
bool has_name_key(std::string_view family, const std::vector<std::string_view>& keys) {
  // Keys match whole words and case: "Sans CJK JP" has the key "JP", "SansJP" does not. Adjacent
  // spaces give an empty word, which equals no key.
  std::size_t at = 0, word_start = 0;
  auto check = [&](std::size_t end) {
    const std::string_view word = family.substr(word_start, end - word_start);
    return std::find(keys.begin(), keys.end(), word) != keys.end();
  };
  while (at < family.size()) {
    // Decoding moves `at` past the character, so the end of the word has to be noted first.
    const std::size_t before = at;
    const char32_t c = detail::next_code_point(family, at);
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (check(before)) return true;
      word_start = at;
    }
  }
  // The last word has no white space after it to trigger the check.
  return check(family.size());
}

// Scores are 1, 3, 5 or 7. The script's name key outweighs the weight: a face with the key and the
// wrong weight gets 5, one without it and the right weight gets 1 + 2 = 3.
int face_score(const SfntFace& face, CjkScript script, bool bold) {
  int score = has_name_key(sfnt_name_text(face, 1), info_of(script).name_keys) ? 5 : 1;
  const std::string subfamily = lower_ascii(sfnt_name_text(face, 2));
  const bool face_bold = contains_any(subfamily, {"bold", "semibold", "heavy"});
  const bool regular_named = subfamily.empty() || contains_any(subfamily, {"regular", "normal", "medium"});
  // A subfamily that names neither a regular nor a bold weight, such as "light", earns no bonus
  // for either request.
  const bool weight_match = regular_named ? face_bold == bold : face_bold && bold;
  return weight_match ? score + 2 : score;
}

// Opens a font file once per process; a missing, oversized or unreadable file is remembered too.
weft::FontBytes font_file_bytes(const std::string& path) {
  // Never destroyed: detached render workers may still look fonts up while the process exits.
  static auto& mutex = *new std::mutex;
  static auto& cache = *new std::map<std::string, weft::FontBytes>;
  // Held while the file is opened too, so threads asking for the same path share one open;
  // requests for other paths wait meanwhile.
  std::lock_guard lock(mutex);
  if (const auto it = cache.find(path); it != cache.end()) return it->second;
  return cache.emplace(path, weft::open_font_file(path, kMaxFontFileBytes).value_or(weft::FontBytes{})).first->second;
}

// Keeps an unset variable apart from an empty one: search takes an empty base as the relative
// folder "Fonts".
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Empty bytes mean that the search found nothing, and are cached in that form.
struct Found {
  weft::FontBytes bytes;
  std::uint32_t face = 0;
};

// The inverse of script_of_collection; the two must change together.
std::string_view collection_of(CjkScript script) {
  switch (script) {
    case CjkScript::JP: return "Adobe-Japan1";
    case CjkScript::SC: return "Adobe-GB1";
    case CjkScript::TC: return "Adobe-CNS1";
    case CjkScript::KR: return "Adobe-Korea1";
  }
  return {};
}

Found search(CjkScript script, CjkStyle style, bool bold) {
  std::vector<std::string> candidates;
  // The platform is told at run time: if either variable is set, only the Windows folder is
  // searched.
  auto base = environment("WINDIR");
  if (!base) base = environment("SystemRoot");
  if (base) {
    candidates = windows_font_candidates(script, style, bold, base->empty() ? "Fonts" : (std::filesystem::path(*base) / "Fonts").string());
  } else {
    // The interpreter's own CJK faces, where they are installed, come first: fontconfig reads its
    // whole configuration before its first answer, a third of a one-page CJK document's run, and
    // it names the same files where these are installed.
    if (const auto known = weft::builtin_cjk_program(collection_of(script), serif_style(style), bold))
      if (const auto choice = best_face(known->bytes, script, bold)) return {known->bytes, choice->index};
    candidates = fontconfig_candidates(script, style, bold, info_of(script).test_character);
  }
  // List order beats score across files: the first file with an eligible face ends the search,
  // even if a later one would score higher.
  for (const auto& path : candidates) {
    const auto bytes = font_file_bytes(path);
    if (!bytes) continue;
    if (const auto choice = best_face(bytes, script, bold)) return {bytes, choice->index};
  }
  return {};
}

}  // namespace

// Names must match exactly; without a script, resolve_system_font goes to the fallback.
std::optional<CjkScript> script_of_collection(std::string_view collection) {
  if (collection == "Adobe-Japan1") return CjkScript::JP;
  if (collection == "Adobe-GB1") return CjkScript::SC;
  if (collection == "Adobe-CNS1") return CjkScript::TC;
  if (collection == "Adobe-Korea1") return CjkScript::KR;
  return std::nullopt;
}

// The order of the tests matters. "fangsong" contains "song", and the FangSong byte string ends
// with the Song one, so FangSong must be tested first. For example, "ABCDEF+FZSSK" becomes "fzssk"
// and is Song by its prefix.
CjkStyle classify_style(std::string_view postscript_name) {
  std::string name(postscript_name);
  // Drops a subset tag of six capitals and a plus sign, which would defeat the prefix tests. A
  // plus sign at index 6 also proves that six characters precede it.
  if (name.find('+') == 6 && std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    name.erase(0, 7);
  name = lower_ascii(std::move(name));
  if (contains_any(name, {"fangsong", "simfang", "\xE4\xBB\xBF\xE5\xAE\x8B"}) || starts_with_any(name, {"fzfs"}))
    return CjkStyle::FangSong;
  if (contains_any(name, {"simsun", "stsong", "songti", "song", "\xE5\xAE\x8B"}) ||
      starts_with_any(name, {"fzss", "fzbs", "fzxbs", "fzcs"}))
    return CjkStyle::Song;
  if (contains_any(name, {"simhei", "stheiti", "stxihei", "heiti", "\xE9\xBB\x91"}) ||
      starts_with_any(name, {"fzht", "fzhei", "fzlth", "fzdh"}))
    return CjkStyle::Hei;
  if (contains_any(name, {"kaiti", "stkaiti", "kai", "\xE6\xA5\xB7"}) || starts_with_any(name, {"fzkt", "fzkai"}))
    return CjkStyle::Kai;
  return CjkStyle::Unclassified;
}

bool serif_style(CjkStyle style) { return style == CjkStyle::Song || style == CjkStyle::Kai || style == CjkStyle::FangSong; }

// Style matters only for SC, and boldness only for SC without a known style. Entries after the
// first are substitutes, and nothing here checks that a file exists.
std::vector<std::string> windows_font_candidates(CjkScript script, CjkStyle style, bool bold, const std::string& folder) {
  std::vector<std::string_view> files;
  switch (script) {
    case CjkScript::JP: files = {"YuGothR.ttc", "meiryo.ttc", "msgothic.ttc"}; break;
    case CjkScript::TC: files = {"msjh.ttc", "mingliu.ttc", "msyh.ttc"}; break;
    case CjkScript::KR: files = {"malgun.ttf", "gulim.ttc"}; break;
    case CjkScript::SC:
      switch (style) {
        case CjkStyle::Unclassified:
          files = bold ? std::vector<std::string_view>{"msyhbd.ttc", "msyh.ttc", "simsun.ttc", "msjh.ttc"}
                       : std::vector<std::string_view>{"msyh.ttc", "simsun.ttc", "msjh.ttc"};
          break;
        case CjkStyle::Song: files = {"simsun.ttc", "msyh.ttc", "msjh.ttc"}; break;
        case CjkStyle::Hei: files = {"simhei.ttf", "msyh.ttc", "simsun.ttc", "msjh.ttc"}; break;
        case CjkStyle::Kai: files = {"simkai.ttf", "simsun.ttc", "msyh.ttc", "msjh.ttc"}; break;
        case CjkStyle::FangSong: files = {"simfang.ttf", "simsun.ttc", "msyh.ttc", "msjh.ttc"}; break;
      }
      break;
  }
  std::vector<std::string> paths;
  for (const auto file : files) paths.push_back((std::filesystem::path(folder) / file).string());
  return paths;
}

std::optional<FaceChoice> best_face(const weft::FontBytes& file, CjkScript script, bool bold) {
  std::optional<FaceChoice> best;
  for (std::uint32_t i = 0; i < kMaxFaces; ++i) {
    const auto face = open_sfnt_face(file, i);
    if (!face) continue;
    const auto glyph = sfnt_glyph_of(*face, info_of(script).test_character);
    // Glyph 0 is the missing-glyph shape, so a face mapping the test character to it does not
    // cover the script.
    if (!glyph || *glyph == 0) continue;
    const int score = face_score(*face, script, bold);
    // The strict comparison keeps the lowest index among equal scores.
    if (!best || score > best->score) best = FaceChoice{i, score};
  }
  return best;
}

std::optional<weft::FontProgram> resolve_system_font(const SystemFontProvider& provider, const weft::FontRequest& request) {
  auto ask_fallback = [&] { return provider.fallback ? provider.fallback(request) : std::nullopt; };
  if (request.standard14 || !provider.use_system_fonts) return ask_fallback();
  // Only the exact value "0" turns the lookup off. It is read on each request that gets this far,
  // before the cache, so earlier results do not override it.
  if (const char* off = std::getenv("LEAFMILL_SYSTEM_FONTS"); off && std::string_view(off) == "0") return ask_fallback();
  const auto script = script_of_collection(request.collection);
  if (!script) return ask_fallback();
  const bool bold = request.weight >= 600 || request.name_bold;
  const CjkStyle style = classify_style(request.name);

  static auto& mutex = *new std::mutex;  // never destroyed, as above
  static auto& cache = *new std::map<std::tuple<CjkScript, CjkStyle, bool>, Found>;
  Found found;
  {
    // Covers the search as well, so a key is searched once while other threads wait. The result is
    // copied out, which lets the fallback run after the lock is released.
    std::lock_guard lock(mutex);
    const auto key = std::tuple(*script, style, bold);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, search(*script, style, bold)).first;
    found = it->second;
  }
  // A remembered miss still asks the fallback every time, since its answer may depend on more of
  // the request than the key holds.
  if (!found.bytes) return ask_fallback();
  return weft::FontProgram{found.bytes, static_cast<int>(found.face)};
}

// Copies of the returned function share one provider, which lives as long as the last of them.
weft::FontProvider make_system_font_provider(weft::FontProvider fallback, bool use_system_fonts) {
  auto provider = std::make_shared<const SystemFontProvider>(SystemFontProvider{std::move(fallback), use_system_fonts});
  return [provider](const weft::FontRequest& request) { return resolve_system_font(*provider, request); };
}

}  // namespace leafmill::text
