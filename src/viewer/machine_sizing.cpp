/*
 * Turns the machine's memory and processor count, measured or given by an environment variable,
 * into a worker count and a raster budget. Each session already open halves both, up to four
 * halvings, down to fixed minimums.
 */
#include "viewer/machine_sizing.hpp"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "viewer/unsigned_decimal.hpp"

namespace tw::viewer {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace

std::optional<MachineFigures> parse_raster_machine(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto gib = unsigned_decimal(text.substr(0, x));
  auto processors = unsigned_decimal(text.substr(x + 1));
  if (!gib || !processors) return std::nullopt;
  // Saturates instead of wrapping when the GiB figure is too large for a byte count.
  const std::uint64_t memory = *gib > UINT64_MAX / kGiB ? UINT64_MAX : *gib * kGiB;
  return MachineFigures{memory, *processors};
}

MachineFigures machine_figures() {
  if (const char* text = std::getenv("TW_RASTER_MACHINE"))
    if (auto parsed = parse_raster_machine(text)) return *parsed;
  MachineFigures figures{8 * kGiB, 4};
  if (const long online = sysconf(_SC_NPROCESSORS_ONLN); online > 0) figures.processors = static_cast<std::uint64_t>(online);
  // `totalram` counts units of `mem_unit` bytes; a unit of zero is taken as one.
  if (struct sysinfo info {}; sysinfo(&info) == 0 && info.totalram > 0)
    figures.memory_bytes = static_cast<std::uint64_t>(info.totalram) * std::max<std::uint64_t>(info.mem_unit, 1);
  return figures;
}

SessionSize size_raster_session(const MachineFigures& machine, std::size_t open_sessions) {
  const std::uint64_t gib = machine.memory_bytes / kGiB;
  const std::uint64_t memory_tier = gib < 13 ? 3 : gib < 17 ? 4 : gib < 33 ? 6 : 7;
  // Leaves one processor free, and the test for zero keeps the subtraction from wrapping.
  std::uint64_t base = std::min(memory_tier, machine.processors > 0 ? machine.processors - 1 : 0);
  base = std::max<std::uint64_t>(base, 2);
  const std::size_t shift = std::min<std::size_t>(open_sessions, 4);
  const std::uint64_t full_budget = (gib < 17 ? 96 : 192) * kMiB;
  // With 16 GiB, 8 processors and two open sessions, the base of 4 becomes 1 worker, and 96 MiB
  // becomes 24, raised to 32 MiB.
  return {static_cast<std::size_t>(std::max<std::uint64_t>(base >> shift, 1)), std::max(full_budget >> shift, 32 * kMiB)};
}

}  // namespace tw::viewer
