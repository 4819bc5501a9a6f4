#include "fontconfig_candidates.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace leafmill::text {

namespace {

const char* language_of(CjkScript script) {
  switch (script) {
    case CjkScript::JP: return "ja";
    case CjkScript::SC: return "zh-cn";
    case CjkScript::TC: return "zh-tw";
    case CjkScript::KR: return "ko";
  }
  return "ja";
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { if (p) Free(p); }
};
using Pattern = std::unique_ptr<FcPattern, Deleter<FcPattern, FcPatternDestroy>>;
using CharSet = std::unique_ptr<FcCharSet, Deleter<FcCharSet, FcCharSetDestroy>>;
using FontSet = std::unique_ptr<FcFontSet, Deleter<FcFontSet, FcFontSetDestroy>>;

}  // namespace

std::vector<std::string> fontconfig_candidates(CjkScript script, CjkStyle style, bool bold, char32_t test_character) {
  std::vector<std::string> files;
  if (!FcInit()) return files;
  const bool serif = serif_style(style);
  const auto* language = reinterpret_cast<const FcChar8*>(language_of(script));
  Pattern pattern(FcPatternCreate());
  CharSet wanted(FcCharSetCreate());
  if (!pattern || !wanted) return files;
  FcCharSetAddChar(wanted.get(), test_character);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(serif ? "serif" : "sans-serif"));
  FcPatternAddString(pattern.get(), FC_LANG, language);
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultMatch;
  FontSet sorted(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return files;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcCharSet* coverage = nullptr;
    FcLangSet* languages = nullptr;
    FcChar8* file = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &coverage) != FcResultMatch || !FcCharSetHasChar(coverage, test_character)) continue;
    if (FcPatternGetLangSet(font, FC_LANG, 0, &languages) != FcResultMatch || FcLangSetHasLang(languages, language) == FcLangDifferentLang) continue;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    std::string path(reinterpret_cast<const char*>(file));
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
  }
  return files;
}

}  // namespace leafmill::text

// Fontconfig keeps patterns of its configuration for the life of the process and reaches their
// elements through offsets, not pointers, so the leak checker of sanitised builds finds them
// unreachable. It is told so by the library's name where a program loads it, and by the functions
// that allocate the elements where `weft` links it statically (its frames stop there: the archive
// keeps no frame pointers). Our own patterns are made by FcPatternCreate, not named here: one
// that leaked is still reported, as is every other leak.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:FcPatternObjectInsertElt\nleak:FcPatternObjectAddWithBinding\n";
}
