#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "inspect/compat_source.hpp"

namespace leafmill::inspect {
namespace {

// The module sits beside the running program.
std::filesystem::path module_path() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path() : program.parent_path()) / kCompatModuleFile;
}

std::expected<CompatLoadEntry, std::string> open_module() {
    const std::string failed = "the compatibility reader could not be loaded: ";
    // Kept open for the process's life: sources it made may outlive any caller.
    void* module = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return std::unexpected(failed + dlerror());
    void* entry = dlsym(module, kCompatEntryName);
    if (!entry) return std::unexpected(failed + dlerror());
    return reinterpret_cast<CompatLoadEntry>(entry);
}

}  // namespace

CompatLoad load_compat_source(weft::SharedBuffer bytes, const std::optional<std::string>& password) {
    static const auto entry = open_module();
    if (!entry) return std::unexpected(entry.error());
    return (*entry)(std::move(bytes), password);
}

}  // namespace leafmill::inspect
