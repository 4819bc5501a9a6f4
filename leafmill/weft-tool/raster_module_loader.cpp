/*
 * Stands in for the two drawing commands in the main program and forwards both to the module's
 * single entry. The first call loads the module and looks the entry up; later calls reuse that
 * outcome. The entry tells the commands apart by args[0], so the arguments are passed on
 * unchanged.
 */
#include <dlfcn.h>

#include <expected>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "pool_command.hpp"
#include "raster_module.hpp"
#include "render_command.hpp"

namespace weft {
namespace {

std::expected<RasterCommandEntry, std::string> open_raster_module() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the path is the bare file name, which dlopen looks for on its
    // own search path instead of beside the program.
    const auto path = (ec ? std::filesystem::path() : program.parent_path()) / kRasterModuleFile;
    // Kept open for the process's life: render workers may outlive the command's return.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return std::unexpected(std::string(dlerror()));
    void* entry = dlsym(module, kRasterEntryName);
    if (!entry) return std::unexpected(std::string(dlerror()));
    return reinterpret_cast<RasterCommandEntry>(entry);
}

int run_raster_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                       std::ostream& err) {
    // Initialised once, so a failed load is also remembered and not tried again.
    static const auto entry = open_raster_module();
    if (!entry) {
        err << "the renderer could not be loaded: " << entry.error() << '\n';
        return 1;
    }
    return (*entry)(args, password, out, err);
}

}  // namespace

int run_render_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                       std::ostream& err) {
    return run_raster_command(args, password, out, err);
}

int run_pool_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                     std::ostream& err) {
    return run_raster_command(args, password, out, err);
}

}  // namespace weft
