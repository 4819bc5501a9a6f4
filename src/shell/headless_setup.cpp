#include "shell/headless_setup.hpp"

#include <filesystem>

#include "core/globals.hpp"
#include "core/pdfium_dir.hpp"
#include "shell/windowless_start.hpp"

namespace tw {

Status run_headless_setup() {
  // As the desktop program does with its resource folder: the library beside the program.
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) set_pdfium_resource_dir(program.parent_path() / "pdfium");
  return start_windowless_steps(app_data_dir_or_reason(), TokenLoad::Now);
}

}  // namespace tw
