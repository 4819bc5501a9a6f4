#pragma once
// The machine's stable identifier (the stand-in for the registry's machine GUID): the contents of
// /etc/machine-id, or of /var/lib/dbus/machine-id when the first cannot be read.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tw::platform {

// The file's bytes unchanged; the OS error of the last file tried when none can be read.
Result<std::string> read_machine_id();

// Test seam: the files tried, in order (empty: the system's own).
void set_machine_id_paths_for_test(std::vector<std::filesystem::path> paths);

}  // namespace tw::platform
