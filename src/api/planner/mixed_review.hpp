#pragma once
// The clock of the mixed review decks' due rule.
#include <cstdint>
#include <optional>

namespace tw::planner {

// Milliseconds since the Unix epoch (0 for a clock before it), or the test's fixed time.
std::int64_t review_now_ms();
// Test seam: a fixed time for review_now_ms; none returns to the system clock.
void set_review_now_for_test(std::optional<std::int64_t> now_ms);

}  // namespace tw::planner
