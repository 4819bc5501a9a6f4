// Worker counts and budgets from the machine figures, and the TW_RASTER_MACHINE text.
#include "viewer/machine_sizing.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tw::viewer {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Each text must be read whole: a lower-case x between two digit runs, each with at most one
// leading plus. The last case is 2^64, one more than a 64-bit count can hold, so it must be
// refused instead of wrapping to 0.
TEST(MachineSizing, TheMachineTextIsGibibytesAndProcessors) {
  const struct {
    const char* text;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> figures;
  } cases[] = {
      {"8x4", {{8 * kGiB, 4}}}, {"+8x+4", {{8 * kGiB, 4}}}, {"64x16", {{64 * kGiB, 16}}},
      {"8X4", {}}, {"8x", {}}, {"x4", {}}, {"8x4x2", {}}, {"-8x4", {}}, {"8 x4", {}}, {"++8x4", {}},
      {"+x4", {}}, {"8x18446744073709551616", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_raster_machine(c.text);
    // Stops on a mismatch, so the dereference of c.figures below only happens when it holds a
    // value.
    ASSERT_EQ(parsed.has_value(), c.figures.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(std::make_pair(parsed->memory_bytes, parsed->processors), *c.figures) << c.text;
    }
  }
}

// The expected figures fit a share of 1 / (open + 1), rounded down for workers. With 15 GiB and 8
// processors, 4 workers and 96 MiB become 2 and 48 MiB with one session open, then 1 and 32 MiB
// with two. A machine reporting 0 processors still gets 2 workers.
TEST(MachineSizing, WorkersAndBudgetShrinkWithTheSessionsOpen) {
  const struct {
    MachineFigures machine;
    std::size_t open;
    std::size_t workers;
    std::uint64_t budget;
  } cases[] = {
      {{8 * kGiB, 4}, 0, 3, 96 * kMiB},
      {{32 * kGiB, 1}, 0, 2, 192 * kMiB},
      {{15 * kGiB, 8}, 0, 4, 96 * kMiB},
      {{15 * kGiB, 8}, 1, 2, 48 * kMiB},
      {{15 * kGiB, 8}, 2, 1, 32 * kMiB},
      {{8 * kGiB, 2}, 0, 2, 96 * kMiB},
      {{64 * kGiB, 16}, 0, 7, 192 * kMiB},
      {{64 * kGiB, 16}, 5, 1, 32 * kMiB},
      {{20 * kGiB, 0}, 0, 2, 192 * kMiB},
  };
  for (const auto& c : cases) {
    auto size = size_raster_session(c.machine, c.open);
    EXPECT_EQ(size.workers, c.workers) << c.machine.memory_bytes / kGiB << "x" << c.machine.processors << " open " << c.open;
    EXPECT_EQ(size.budget, c.budget) << c.machine.memory_bytes / kGiB << "x" << c.machine.processors << " open " << c.open;
  }
}

TEST(MachineSizing, AnInvalidMachineTextFallsBackToTheDetectedMachine) {
  setenv("TW_RASTER_MACHINE", "8x4", 1);
  EXPECT_EQ(machine_figures().processors, 4u);
  // The capital X makes the parser refuse this text, so the figures must equal those read once the
  // variable is unset.
  setenv("TW_RASTER_MACHINE", "8X4", 1);
  const auto detected = machine_figures();
  unsetenv("TW_RASTER_MACHINE");
  EXPECT_EQ(detected.processors, machine_figures().processors);
  EXPECT_GT(detected.memory_bytes, 0u);
}

}  // namespace
}  // namespace tw::viewer
