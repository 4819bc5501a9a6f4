#pragma once
// How many render workers and how many bytes of kept rasters a new session gets: the machine's
// processors and memory, shared among the sessions already open.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::viewer {

struct MachineFigures {
  std::uint64_t memory_bytes = 0;
  std::uint64_t processors = 0;
};

struct SessionSize {
  std::size_t workers = 0;
  std::uint64_t budget = 0;
};

// "GxP" (G GiB of memory, P processors), each side digits with at most one leading "+"; none when
// the text is anything else.
std::optional<MachineFigures> parse_raster_machine(std::string_view text);
// TW_RASTER_MACHINE when valid, else the online processors (4 when unknown) and the physical
// memory (8 GiB when unknown).
MachineFigures machine_figures();
SessionSize size_raster_session(const MachineFigures& machine, std::size_t open_sessions);

}  // namespace tw::viewer
