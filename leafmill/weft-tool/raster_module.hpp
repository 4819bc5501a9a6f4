#pragma once
// `weft render` and `weft pool` draw through Cairo, which brings the X11 libraries with it. They
// live in a module beside the program, loaded when one of them runs, so every other command starts
// without those libraries.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace weft {

// The module's one entry, looked up by name: runs `weft render` or `weft pool` by args[0].
using RasterCommandEntry = int (*)(const std::vector<std::string>& args, const std::optional<std::string>& password,
                                   std::ostream& out, std::ostream& err);
inline constexpr const char* kRasterModuleFile = "libweft_raster_commands.so";
inline constexpr const char* kRasterEntryName = "weft_run_raster_command";

}  // namespace weft
