#pragma once
// What one decoding step gives back: its bytes, and when it stopped early, why.
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace weft {

using Bytes = std::vector<std::uint8_t>;

struct CorruptData {
    std::string message;
    std::string filter;
};
struct LimitExceeded {
    std::uint64_t limit = 0;
};
struct Unsupported {
    std::string text;
};
using FilterFailure = std::variant<CorruptData, LimitExceeded, Unsupported>;

// `data` is the complete output when `failure` is empty, otherwise what was decoded before it
// (always empty for LimitExceeded).
struct StepResult {
    Bytes data;
    std::optional<FilterFailure> failure;
};

inline StepResult step_ok(Bytes data) { return {std::move(data), std::nullopt}; }
inline StepResult step_corrupt(Bytes partial, std::string message, std::string filter) {
    return {std::move(partial), CorruptData{std::move(message), std::move(filter)}};
}
inline StepResult step_over_limit(std::uint64_t limit) { return {Bytes{}, LimitExceeded{limit}}; }

// Runs a decoder body; running out of memory while growing its output is reported as the limit,
// so hostile input cannot end the process.
template <class Body>
StepResult guard_allocation(std::uint64_t limit, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return step_over_limit(limit);
    } catch (const std::length_error&) {
        return step_over_limit(limit);
    }
}

// The first capacity of an output buffer: an estimate, never above the limit.
inline std::size_t initial_capacity(std::uint64_t estimate, std::uint64_t limit) {
    return static_cast<std::size_t>(estimate < limit ? estimate : limit);
}

}  // namespace weft
