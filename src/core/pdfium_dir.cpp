#include "core/pdfium_dir.hpp"

#include <mutex>

namespace tw {
namespace {

struct Cell {
  std::mutex lock;
  std::optional<std::filesystem::path> dir;
};
Cell& cell() {
  static auto* c = new Cell;  // never destroyed: read by background work during exit
  return *c;
}

}  // namespace

void set_pdfium_resource_dir(std::filesystem::path dir) {
  std::lock_guard lock(cell().lock);
  if (!cell().dir) cell().dir = std::move(dir);
}

std::optional<std::filesystem::path> pdfium_resource_dir() {
  std::lock_guard lock(cell().lock);
  return cell().dir;
}

}  // namespace tw
