#pragma once
// PDF functions: sampled (type 0), exponential (2), stitching (3) and PostScript calculator (4),
// and arrays of one-output functions that act as one. A function that fails gives zeros.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "objects/object_source.hpp"

namespace weft {

// Nesting of stitching functions and arrays of functions.
inline constexpr int kMaxFunctionDepth = 8;
// Inputs and outputs one function may have: no colour space takes more components, and
// evaluation then needs no allocation.
inline constexpr std::size_t kMaxFunctionValues = 32;
// Inputs of a sampled function.
inline constexpr std::size_t kMaxSampledInputs = 8;
// Samples one sampled function may hold.
inline constexpr std::uint64_t kMaxFunctionSamples = std::uint64_t{1} << 24;

class Function {
public:
    virtual ~Function() = default;
    std::size_t inputs() const { return domain_.size() / 2; }
    std::size_t outputs() const { return outputs_; }
    // Fills `out` (outputs() values): inputs clipped to the domain, outputs to the range.
    void evaluate(std::span<const double> in, std::span<double> out) const;

protected:
    // `in` is already clipped; `out` holds outputs() zeros on entry.
    virtual bool compute(std::span<const double> in, std::span<double> out) const = 0;
    std::vector<double> domain_, range_;
    std::size_t outputs_ = 0;
    friend struct FunctionLoader;
};

// Reads a function (dictionary or stream, or an array of one-output functions); null when it
// is malformed or takes or gives more than kMaxFunctionValues values. `decode_limit` bounds a sampled function's decoded data.
std::shared_ptr<const Function> load_function(const ObjectSource& source, const ObjectRef& value, std::uint64_t decode_limit, int depth = 0);

}  // namespace weft
