#pragma once
// Per-thread bookkeeping of object loading: cycles, nesting and the recursion budgets.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace weft {

inline constexpr std::size_t kMaxNestedLoads = 32;
inline constexpr std::uint32_t kMaxParamResolutions = 32;
inline constexpr std::uint32_t kMaxSearchLengths = 32;

struct LengthKey {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    friend bool operator==(const LengthKey&, const LengthKey&) = default;
};
struct LengthKeyHash {
    std::size_t operator()(const LengthKey& key) const {
        return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(key.number) << 16) | key.generation);
    }
};

struct LoadState {
    std::uint32_t load_depth = 0;
    std::uint32_t param_budget_used = 0;
    std::uint32_t param_refusals = 0;
    std::uint32_t search_depth = 0;
    std::uint32_t search_length_budget_used = 0;
    std::vector<std::uint32_t> loading_stack;
    std::unordered_map<LengthKey, std::optional<std::int64_t>, LengthKeyHash> length_cache;
    // Counts loads refused as cycles; a result reached through such a refusal depends on this
    // thread's stack and is not remembered for the document.
    std::uint64_t cycle_refusals = 0;
};

// This thread's state.
LoadState& load_state();

// One budgeted operation (a load that misses the cache, an object-stream decode, a decryption):
// the outermost one resets the parameter budget.
class LoadOperation {
public:
    LoadOperation();
    ~LoadOperation();
    LoadOperation(const LoadOperation&) = delete;
    LoadOperation& operator=(const LoadOperation&) = delete;
    bool nested() const { return nested_; }

private:
    bool nested_;
};

// Takes one step of the parameter budget; false (and one refusal counted) once it is spent.
bool draw_param_budget();

}  // namespace weft
