/*
 * Turns PDF function objects into evaluable ones and evaluates them. load_function starts a
 * FunctionLoader, which picks a subclass by FunctionType, checks the array lengths that compute
 * later indexes without checking, and sets domain, range and output count through set_ranges.
 * Callers then use evaluate, which clips the inputs, runs the subclass's compute on a zeroed
 * buffer and clips the outputs. Stitching and Combined call evaluate on their parts, so nested
 * functions apply their own domains and ranges as well.
 */
#include "color/function.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "color/ps_calculator.hpp"
#include "filters/filter_chain.hpp"

namespace weft {

void Function::evaluate(std::span<const double> in, std::span<double> out) const {
    std::fill(out.begin(), out.end(), 0.0);
    // A span that is too short keeps its zeros; in a longer one the values past outputs_ stay
    // zero, as compute gets only the first outputs_.
    if (out.size() < outputs_) return;
    // A fixed array suffices because FunctionLoader::load rejects functions with more than
    // kMaxFunctionValues inputs.
    std::array<double, kMaxFunctionValues> clipped;
    const std::size_t m = inputs();
    for (std::size_t i = 0; i < m; ++i) {
        // A missing, infinite or NaN input takes the first domain value, so compute sees finite
        // numbers only.
        const double v = i < in.size() && std::isfinite(in[i]) ? in[i] : domain_[2 * i];
        // std::clamp is undefined when the low bound exceeds the high one, so a reversed domain
        // such as [1 0] is put in order first.
        clipped[i] = std::clamp(v, std::min(domain_[2 * i], domain_[2 * i + 1]), std::max(domain_[2 * i], domain_[2 * i + 1]));
    }
    if (!compute(std::span<const double>(clipped).first(m), out.first(outputs_))) {
        std::fill(out.begin(), out.end(), 0.0);
        return;
    }
    for (std::size_t i = 0; i < outputs_; ++i) {
        // This comes before clipping because clamp would let NaN through. The substituted 0 is
        // still clipped: a range of [0.2 1] turns it into 0.2.
        if (!std::isfinite(out[i])) out[i] = 0;
        if (2 * i + 1 < range_.size()) out[i] = std::clamp(out[i], std::min(range_[2 * i], range_[2 * i + 1]), std::max(range_[2 * i], range_[2 * i + 1]));
    }
}

namespace {

// Maps x linearly from x0..x1 to y0..y1 without clipping. An empty interval gives y0 instead of a
// division by zero.
double interpolate(double x, double x0, double x1, double y0, double y1) {
    return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

class Exponential final : public Function {
public:
    std::vector<double> c0, c1;
    double exponent = 1;

private:
    bool compute(std::span<const double> in, std::span<double> out) const override {
        const double x = in[0];
        // std::pow would give NaN for a negative base with a fractional exponent and infinity for
        // 0 with a negative one; returning false makes evaluate give zeros.
        if (x < 0 && exponent != std::floor(exponent)) return false;
        if (x == 0 && exponent < 0) return false;
        const double p = std::pow(x, exponent);
        // With c0 = 1, c1 = 0 and exponent 2, x = 0.5 gives p = 0.25 and an output of 0.75.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = c0[i] + p * (c1[i] - c0[i]);
        return true;
    }
};

class Stitching final : public Function {
public:
    std::vector<std::shared_ptr<const Function>> parts;
    std::vector<double> bounds, encode;

private:
    bool compute(std::span<const double> in, std::span<double> out) const override {
        const double x = in[0];
        // A value equal to a bound belongs to the part above it. With domain 0..1 and bounds
        // {0.5}, x = 0.75 picks part 1 over 0.5..1, and an encode pair of 0 1 maps it to 0.5.
        std::size_t k = 0;
        while (k < bounds.size() && x >= bounds[k]) ++k;
        const double lo = k == 0 ? domain_[0] : bounds[k - 1];
        const double hi = k == bounds.size() ? domain_[1] : bounds[k];
        const double mapped = interpolate(x, lo, hi, encode[2 * k], encode[2 * k + 1]);
        // The part zeroes `out` itself and clips the mapped value to its own domain; its output
        // count equals this function's, which stitching() has checked.
        parts[k]->evaluate(std::span<const double>(&mapped, 1), out);
        return true;
    }
};

class Sampled final : public Function {
public:
    std::vector<std::uint32_t> size;
    // `samples` holds fractions from 0 to 1; compute applies decode to the interpolated result.
    std::vector<double> encode, decode;
    std::vector<float> samples;  // already decoded, outputs per sample point

private:
    bool compute(std::span<const double> in, std::span<double> out) const override {
        const std::size_t m = in.size(), n = out.size();
        // Multilinear interpolation between the 2^m grid points around the input.
        std::array<std::size_t, kMaxSampledInputs> index0, step;
        std::array<double, kMaxSampledInputs> frac;
        std::size_t stride = 1;
        for (std::size_t i = 0; i < m; ++i) {
            const double e = interpolate(in[i], domain_[2 * i], domain_[2 * i + 1], encode[2 * i], encode[2 * i + 1]);
            const double clamped = std::clamp(e, 0.0, static_cast<double>(size[i] - 1));
            index0[i] = static_cast<std::size_t>(std::floor(clamped));
            // On the last grid point the cell moves down by one so that its upper neighbour
            // exists: with size 4 and position 3, index0 becomes 2 and frac 1.
            if (index0[i] + 1 >= size[i]) index0[i] = size[i] > 1 ? size[i] - 2 : 0;
            frac[i] = size[i] > 1 ? clamped - static_cast<double>(index0[i]) : 0;
            // The first input varies fastest. Sizes {4, 3} give steps {1, 4}, so grid point (1, 2)
            // is sample point 9.
            step[i] = stride;
            stride *= size[i];
        }
        const std::size_t corners = std::size_t{1} << m;
        for (std::size_t corner = 0; corner < corners; ++corner) {
            double weight = 1;
            std::size_t offset = 0;
            for (std::size_t i = 0; i < m; ++i) {
                // Bit i of the corner number chooses the upper neighbour along input i. With frac
                // {0.25, 0.5}, corner 1 weighs 0.25 * 0.5 = 0.125.
                const bool upper = corner >> i & 1;
                // An input with a single grid point has no upper neighbour; reading one would take
                // a sample from elsewhere or past the end.
                if (upper && size[i] == 1) {
                    weight = 0;
                    break;
                }
                weight *= upper ? frac[i] : 1 - frac[i];
                offset += (index0[i] + upper) * step[i];
            }
            if (weight == 0) continue;
            // Accumulating relies on evaluate having zeroed `out`.
            for (std::size_t j = 0; j < n; ++j) out[j] += weight * samples[offset * n + j];
        }
        // The weights add up to 1 and decoding is linear, so decoding the sum once equals decoding
        // each sample beforehand.
        for (std::size_t j = 0; j < n; ++j) out[j] = decode[2 * j] + out[j] * (decode[2 * j + 1] - decode[2 * j]);
        return true;
    }
};

class Calculator final : public Function {
public:
    CalculatorProgram program;

private:
    bool compute(std::span<const double> in, std::span<double> out) const override {
        const auto result = run_calculator(program, in);
        if (!result || result->size() < out.size()) return false;
        // Surplus results are dropped from the front: with four results and three outputs, the
        // last three are kept.
        std::copy(result->end() - static_cast<std::ptrdiff_t>(out.size()), result->end(), out.begin());
        return true;
    }
};

// One-output functions side by side, each giving one output.
class Combined final : public Function {
public:
    std::vector<std::shared_ptr<const Function>> parts;

private:
    bool compute(std::span<const double> in, std::span<double> out) const override {
        for (std::size_t i = 0; i < parts.size(); ++i) parts[i]->evaluate(in, out.subspan(i, 1));
        return true;
    }
};

// Extra values are accepted; sampled() falls back to defaults when this is false.
bool pairs(const std::vector<double>& values, std::size_t count) { return values.size() >= 2 * count && count > 0; }

}  // namespace

// A friend of Function, so it can fill the protected fields of objects that are const once handed
// out. It keeps only a reference to the source and must not outlive it.
struct FunctionLoader {
    const ObjectSource& source;
    std::uint64_t decode_limit;

    static void set_ranges(Function& f, std::vector<double> domain, std::vector<double> range, std::size_t outputs) {
        f.domain_ = std::move(domain);
        f.range_ = std::move(range);
        f.outputs_ = outputs;
    }

    // An absent array and one that number_array cannot read both come back empty, so callers treat
    // them alike.
    std::vector<double> numbers(const ObjectRef& holder, std::string_view key) const {
        return number_array(source, entry(source, holder, key)).value_or(std::vector<double>{});
    }

    // Parts of arrays and stitching functions are loaded through here too, so the size limit holds
    // at each level.
    std::shared_ptr<const Function> load(const ObjectRef& value, int depth) const {
        auto f = load_any(value, depth);
        if (f && (f->inputs() > kMaxFunctionValues || f->outputs() > kMaxFunctionValues)) return nullptr;
        return f;
    }

    std::shared_ptr<const Function> load_any(const ObjectRef& value, int depth) const {
        // Also ends the recursion when a function contains itself, directly or through others.
        if (depth > kMaxFunctionDepth) return nullptr;
        const auto resolved = resolve(source, value);
        if (!resolved) return nullptr;
        if (const auto* array = resolved->as<PdfArray>()) {
            auto combined = std::make_shared<Combined>();
            std::vector<double> domain;
            for (const auto& item : *array) {
                auto part = load(alias(resolved, item), depth + 1);
                if (!part || part->outputs() != 1) return nullptr;
                if (domain.empty()) domain = part->domain_;
                combined->parts.push_back(std::move(part));
            }
            if (combined->parts.empty()) return nullptr;
            // Input count and domain come from the first part. A part with more inputs gets its
            // own first domain value for the rest. No range is needed, as the parts clip their
            // outputs.
            set_ranges(*combined, domain, {}, combined->parts.size());
            return combined;
        }
        if (!dictionary_of(resolved.get())) return nullptr;
        const auto type = integer_of(entry(source, resolved, "FunctionType").get());
        auto domain = numbers(resolved, "Domain");
        auto range = numbers(resolved, "Range");
        if (domain.size() < 2 || domain.size() % 2) return nullptr;
        domain.resize(domain.size() / 2 * 2);
        for (const double d : domain)
            if (!std::isfinite(d)) return nullptr;
        if (!type) return nullptr;
        switch (*type) {
            case 0: return sampled(resolved, std::move(domain), std::move(range));
            case 2: return exponential(resolved, std::move(domain), std::move(range));
            case 3: return stitching(resolved, std::move(domain), std::move(range), depth);
            case 4: return calculator(resolved, std::move(domain), std::move(range));
            default: return nullptr;
        }
    }

    std::shared_ptr<const Function> exponential(const ObjectRef& dict, std::vector<double> domain, std::vector<double> range) const {
        auto f = std::make_shared<Exponential>();
        f->c0 = numbers(dict, "C0");
        f->c1 = numbers(dict, "C1");
        if (f->c0.empty()) f->c0 = {0};
        if (f->c1.empty()) f->c1 = {1};
        // The defaults count here: three values in C0 without a C1 are rejected, since C1 then has
        // one.
        if (f->c0.size() != f->c1.size()) return nullptr;
        const auto n = number_value(entry(source, dict, "N").get());
        if (!n || !std::isfinite(*n)) return nullptr;
        f->exponent = *n;
        const std::size_t outputs = f->c0.size();
        // Only one input is used, so further domain pairs are dropped and inputs() gives 1.
        domain.resize(2);
        set_ranges(*f, std::move(domain), std::move(range), outputs);
        return f;
    }

    std::shared_ptr<const Function> stitching(const ObjectRef& dict, std::vector<double> domain, std::vector<double> range, int depth) const {
        auto f = std::make_shared<Stitching>();
        const auto functions = entry(source, dict, "Functions");
        const auto* array = functions ? functions->as<PdfArray>() : nullptr;
        if (!array || array->empty()) return nullptr;
        std::size_t outputs = 0;
        for (const auto& item : *array) {
            auto part = load(alias(functions, item), depth + 1);
            if (!part || part->inputs() != 1 || (outputs && part->outputs() != outputs)) return nullptr;
            outputs = part->outputs();
            f->parts.push_back(std::move(part));
        }
        f->bounds = numbers(dict, "Bounds");
        f->encode = numbers(dict, "Encode");
        // Part k runs up to bounds.size() and reads encode[2 * k + 1], so both lengths must fit
        // before compute may index them.
        if (f->bounds.size() + 1 != f->parts.size() || f->encode.size() < 2 * f->parts.size()) return nullptr;
        domain.resize(2);
        set_ranges(*f, std::move(domain), std::move(range), outputs);
        return f;
    }

    std::shared_ptr<const Function> sampled(const ObjectRef& dict, std::vector<double> domain, std::vector<double> range) const {
        const auto* stream = dict->as<PdfStream>();
        if (!stream) return nullptr;
        // The output count comes from Range alone, so a sampled function without one is rejected
        // below.
        const std::size_t m = domain.size() / 2, n = range.size() / 2;
        const auto size = numbers(dict, "Size");
        const auto bits = integer_of(entry(source, dict, "BitsPerSample").get()).value_or(0);
        if (m == 0 || m > kMaxSampledInputs || n == 0 || n > kMaxFunctionValues || size.size() < m) return nullptr;
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 24 && bits != 32) return nullptr;
        auto f = std::make_shared<Sampled>();
        std::uint64_t points = 1;
        for (std::size_t i = 0; i < m; ++i) {
            // Written as a negated test so that NaN fails too, before the cast to an integer.
            if (!(size[i] >= 1 && size[i] <= kMaxFunctionSamples)) return nullptr;
            f->size.push_back(static_cast<std::uint32_t>(size[i]));
            points *= f->size.back();
            // Checking after each factor keeps the product small enough that the next
            // multiplication cannot overflow.
            if (points * n > kMaxFunctionSamples) return nullptr;
        }
        f->encode = numbers(dict, "Encode");
        if (!pairs(f->encode, m)) {
            f->encode.clear();
            // By default the domain spans the whole grid: a size of 256 encodes to 0..255.
            for (std::size_t i = 0; i < m; ++i) f->encode.insert(f->encode.end(), {0.0, static_cast<double>(f->size[i] - 1)});
        }
        f->decode = numbers(dict, "Decode");
        if (!pairs(f->decode, n)) f->decode = range;
        const auto data = decode_stream_data(*stream, decode_limit);
        if (!data) return nullptr;
        const std::uint64_t needed_bits = points * n * static_cast<std::uint64_t>(bits);
        if (data->size() * 8 < needed_bits) return nullptr;
        f->samples.resize(points * n);
        const double max_value = std::ldexp(1.0, static_cast<int>(bits)) - 1;
        std::uint64_t bit = 0;
        for (auto& sample : f->samples) {
            std::uint64_t v = 0;
            // Samples are packed high bit first with no padding between them: at 12 bits, the
            // bytes AB CD EF hold ABC and DEF, each then divided by 4095.
            for (std::int64_t k = 0; k < bits; ++k, ++bit) v = v << 1 | ((*data)[bit >> 3] >> (7 - (bit & 7)) & 1);
            sample = static_cast<float>(static_cast<double>(v) / max_value);
        }
        set_ranges(*f, std::move(domain), std::move(range), n);
        return f;
    }

    std::shared_ptr<const Function> calculator(const ObjectRef& dict, std::vector<double> domain, std::vector<double> range) const {
        const auto* stream = dict->as<PdfStream>();
        if (!stream || range.size() < 2) return nullptr;
        // Program text is held to 1 MiB even when the caller allows more.
        const auto data = decode_stream_data(*stream, std::min<std::uint64_t>(decode_limit, 1 << 20));
        if (!data) return nullptr;
        auto program = compile_calculator(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        if (!program) return nullptr;
        auto f = std::make_shared<Calculator>();
        f->program = std::move(*program);
        // The program does not state its output count, so Range has to supply it.
        const std::size_t outputs = range.size() / 2;
        set_ranges(*f, std::move(domain), std::move(range), outputs);
        return f;
    }
};

std::shared_ptr<const Function> load_function(const ObjectSource& source, const ObjectRef& value, std::uint64_t decode_limit, int depth) {
    return FunctionLoader{source, decode_limit}.load(value, depth);
}

}  // namespace weft
