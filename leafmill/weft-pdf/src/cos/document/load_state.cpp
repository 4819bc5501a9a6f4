/*
 * Keeps one LoadState per thread, so no locks are needed, and resets the parameter budget only
 * when an operation starts at depth zero; nested operations draw on what the outermost has left.
 */
#include "cos/document/load_state.hpp"

#include <limits>

namespace weft {

LoadState& load_state() {
    thread_local LoadState state;
    return state;
}

LoadOperation::LoadOperation() {
    LoadState& state = load_state();
    nested_ = state.load_depth != 0;
    if (!nested_) {
        state.param_budget_used = 0;
        state.param_refusals = 0;
    }
    if (state.load_depth < std::numeric_limits<std::uint32_t>::max()) ++state.load_depth;
}

LoadOperation::~LoadOperation() {
    LoadState& state = load_state();
    if (state.load_depth > 0) --state.load_depth;
}

bool draw_param_budget() {
    LoadState& state = load_state();
    // The first 32 draws succeed; the 33rd is refused and counted.
    if (state.param_budget_used < kMaxParamResolutions) {
        ++state.param_budget_used;
        return true;
    }
    if (state.param_refusals < std::numeric_limits<std::uint32_t>::max()) ++state.param_refusals;
    return false;
}

}  // namespace weft
