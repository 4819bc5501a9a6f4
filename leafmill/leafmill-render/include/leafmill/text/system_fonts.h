#pragma once
// Faces for unembedded Japanese, Chinese and Korean fonts, from the system's fonts, in front of
// the interpreter's built-in provider.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font.hpp"

namespace leafmill::text {

enum class CjkScript : std::uint8_t { JP, SC, TC, KR };
enum class CjkStyle : std::uint8_t { Unclassified, Song, Hei, Kai, FangSong };

struct SystemFontProvider {
  weft::FontProvider fallback;
  bool use_system_fonts = true;
};

std::optional<CjkScript> script_of_collection(std::string_view collection);
// The style a PostScript name suggests (subset tag dropped, ASCII lower-cased).
CjkStyle classify_style(std::string_view postscript_name);
// Whether a style is drawn with a serif face: Song, Kai and FangSong are.
bool serif_style(CjkStyle style);

// The font folder's candidate files for a request, in the order they are tried.
std::vector<std::string> windows_font_candidates(CjkScript script, CjkStyle style, bool bold,
                                                 const std::string& folder);

// The best passing face of a font file for a script: face index and score; nothing when none
// of faces 0 to 31 maps the script's test character.
struct FaceChoice {
  std::uint32_t index = 0;
  int score = 0;
};
std::optional<FaceChoice> best_face(const weft::FontBytes& file, CjkScript script, bool bold);

weft::FontProvider make_system_font_provider(weft::FontProvider fallback, bool use_system_fonts);
std::optional<weft::FontProgram> resolve_system_font(const SystemFontProvider& provider,
                                                     const weft::FontRequest& request);

}  // namespace leafmill::text
