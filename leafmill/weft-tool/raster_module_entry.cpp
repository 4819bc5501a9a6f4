/*
 * Picks the drawing command inside the module: "pool" goes to the pool command, and any other
 * first argument to the render command. args must hold the command name, since at(0) throws on an
 * empty vector.
 */
#include <type_traits>

#include "pool_command.hpp"
#include "raster_module.hpp"
#include "render_command.hpp"

// C linkage keeps the name unmangled, so dlsym finds it.
extern "C" __attribute__((visibility("default"))) int weft_run_raster_command(const std::vector<std::string>& args,
                                                                              const std::optional<std::string>& password,
                                                                              std::ostream& out, std::ostream& err) {
    return args.at(0) == "pool" ? weft::run_pool_command(args, password, out, err) : weft::run_render_command(args, password, out, err);
}

// The entry's type and the loader's must agree.
static_assert(std::is_same_v<decltype(&weft_run_raster_command), weft::RasterCommandEntry>);
