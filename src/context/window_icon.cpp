#include "context/window_icon.hpp"

// The pixels stay in the program's read-only data; the digest makes a changed file a changed source.
asm(R"(
  .pushsection .rodata.tw_window_icon,"a"
  .balign 16
tw_window_icon_rgba:
  .incbin ")" TW_WINDOW_ICON_FILE R"("
tw_window_icon_rgba_end:
  .ascii ")" TW_WINDOW_ICON_DIGEST R"("
  .popsection
)");

extern "C" const std::uint8_t tw_window_icon_rgba[];
extern "C" const std::uint8_t tw_window_icon_rgba_end[];

namespace tw {

std::span<const std::uint8_t> default_window_icon_rgba() {
  return {tw_window_icon_rgba, static_cast<std::size_t>(tw_window_icon_rgba_end - tw_window_icon_rgba)};
}

}  // namespace tw
