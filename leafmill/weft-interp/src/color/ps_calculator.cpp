/*
 * Compiles the text of a PostScript calculator function into a flat list of steps and runs it on a
 * fixed-size operand stack. Compilation gathers words into blocks that refer to each other by
 * index, then lays these out with jumps in place of if and ifelse. An operator travels as its
 * position in the name table, which the interpreter casts back to an enumerator, so the two lists
 * must keep the same order. Both stages give nothing on failure, never a partial program or
 * result.
 */
#include "color/ps_calculator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>

namespace weft {
namespace {

// The position of a name is what a compiled step stores. The two booleans stay last, at 38 and 39,
// because compilation tells them from operators by index.
constexpr std::array<std::string_view, 40> kOperators = {
    "abs", "add", "atan", "ceiling", "cos", "cvi", "cvr", "div", "exp", "floor", "idiv", "ln", "log", "mod",
    "mul", "neg", "round", "sin", "sqrt", "sub", "truncate", "and", "bitshift", "eq", "ge", "gt", "le", "lt",
    "ne", "not", "or", "xor", "copy", "dup", "exch", "index", "pop", "roll", "true", "false"};

// The operators by their place in kOperators; `true` and `false` are compiled to booleans.
enum class Op : std::uint8_t {
    Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round, Sin, Sqrt, Sub, Truncate,
    And, Bitshift, Eq, Ge, Gt, Le, Lt, Ne, Not, Or, Xor, Copy, Dup, Exch, Index, Pop, Roll
};
// Roll is 37, and 37 + 3 = 40 names. This catches an added or dropped entry, but not two names
// swapped earlier in one list, so edit both lists together.
static_assert(static_cast<std::size_t>(Op::Roll) + 3 == kOperators.size() && kOperators[static_cast<std::size_t>(Op::Roll)] == "roll");

// A linear search is enough here: names are looked up while compiling, and running uses the stored
// index.
std::optional<std::uint8_t> operator_index(std::string_view word) {
    for (std::size_t i = 0; i < kOperators.size(); ++i)
        if (kOperators[i] == word) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// Makes a literal step, or nothing when any character of the word is left over. A word without a
// point or exponent is an Integer, so 12 and 12.0 differ in kind, which idiv, copy or roll will
// notice later.
std::optional<CalculatorStep> number_step(std::string_view word) {
    // strtoll and strtod need a terminated string, which a slice of the program text is not.
    const std::string text(word);
    char* end = nullptr;
    const bool integral = text.find_first_of(".eE") == std::string::npos;
    if (integral) {
        // strtoll saturates on a literal too long for 64 bits; as a double the maximum rounds to
        // 2^63, which integer_operand later refuses.
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str() + text.size() && !text.empty()) return CalculatorStep{CalculatorStep::Kind::Integer, 0, static_cast<double>(value), 0};
    }
    const double value = std::strtod(text.c_str(), &end);
    // strtod also accepts words such as inf and nan, and overflows 1e999 to infinity; the finite
    // test turns all of these away.
    if (end != text.c_str() + text.size() || text.empty() || !std::isfinite(value)) return std::nullopt;
    return CalculatorStep{CalculatorStep::Kind::Real, 0, value, 0};
}

// All kinds share one double: a boolean is 1 or 0, and an integer is exact up to 2^53 in
// magnitude. The kind decides which operators accept the value.
struct Value {
    enum class Kind : std::uint8_t { Integer, Real, Boolean } kind = Kind::Real;
    double number = 0;
};

// An integer operand as a 64-bit integer; nothing for one beyond that range (a literal too long
// for 64 bits, or a negated minimum), which converting would leave undefined.
std::optional<std::int64_t> integer_operand(const Value& value) {
    // 2^63 is exact as a double but 2^63 - 1 is not, so the upper bound is exclusive and the lower
    // one inclusive.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (value.kind != Value::Kind::Integer || !(value.number >= -kLimit && value.number < kLimit)) return std::nullopt;
    return static_cast<std::int64_t>(value.number);
}

constexpr std::uint32_t kNoBlock = UINT32_MAX;

// A step of a block; a JumpIfFalse stands for `if` (then) or `ifelse` (then and otherwise), whose
// blocks are laid out after it.
struct BlockItem {
    CalculatorStep step;
    std::uint32_t then = kNoBlock;
    std::uint32_t otherwise = kNoBlock;
};

// Lays the tree out as one step list, depth first and without recursion: a conditional jumps past
// its then-block, and an ifelse's then-block ends with a jump past the otherwise-block.
std::vector<CalculatorStep> lay_out_blocks(const std::vector<std::vector<BlockItem>>& blocks, std::uint32_t root) {
    // One block in progress; the vector of frames takes the place of the call stack.
    struct Frame {
        std::uint32_t block;
        std::size_t item = 0;
        std::size_t jump = SIZE_MAX;           // a jump whose target is this block's end
        std::uint32_t otherwise = kNoBlock;  // for a then-block of an ifelse: the block laid out next
    };
    std::vector<CalculatorStep> steps;
    std::vector<Frame> frames{{root}};
    while (!frames.empty()) {
        // The push below may move the frames, so this reference is not used after it. The item is
        // counted as done first, so the block resumes after its conditional.
        auto& frame = frames.back();
        if (frame.item < blocks[frame.block].size()) {
            const BlockItem& item = blocks[frame.block][frame.item++];
            steps.push_back(item.step);
            if (item.then != kNoBlock) frames.push_back({item.then, 0, steps.size() - 1, item.otherwise});
            continue;
        }
        // Copied because popping ends the life of the referenced frame.
        const Frame done = frame;
        frames.pop_back();
        if (done.otherwise == kNoBlock) {
            // Aims the jump at whatever step comes next, which may be the end of the list, where
            // the run stops. The root block has no jump to fill in.
            if (done.jump != SIZE_MAX) steps[done.jump].target = steps.size();
            continue;
        }
        // For { true {1} {2} ifelse } the steps are 0 true, 1 JumpIfFalse, 2 the literal 1, 3
        // Jump, 4 the literal 2. Step 1 gets target 4, past the Jump, and step 3 gets target 5
        // once the second block is done.
        steps.push_back({CalculatorStep::Kind::Jump, 0, 0, 0});
        steps[done.jump].target = steps.size();
        frames.push_back({done.otherwise, 0, steps.size() - 1});
    }
    return steps;
}

}  // namespace

std::optional<CalculatorProgram> compile_calculator(std::string_view text) {
    // Read without recursion into a tree of blocks, then laid out once: splicing each closed block
    // into its parent would copy a deeply nested program once per level.
    std::vector<std::vector<BlockItem>> blocks;
    std::vector<std::uint32_t> open;     // blocks being read, innermost last
    // Subtracting this from the pending count gives the closed blocks that belong to the current
    // block, without touching those of its parents.
    std::vector<std::size_t> floors;     // per open block: how many closed blocks were pending at its start
    std::vector<std::uint32_t> pending;  // closed blocks waiting for their if/ifelse
    std::optional<std::uint32_t> root;
    std::size_t at = 0;
    std::size_t words = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (is_space(c)) {
            ++at;
            continue;
        }
        if (c == '%') {
            while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
            continue;
        }
        // After the outermost closing brace only white space and comments may follow.
        if (root) return std::nullopt;
        if (c == '{') {
            // Blocks are known by index, not address, since adding one may move the others.
            open.push_back(static_cast<std::uint32_t>(blocks.size()));
            floors.push_back(pending.size());
            blocks.emplace_back();
            ++at;
            continue;
        }
        // Catches a word or closing brace before the first opening brace.
        if (open.empty()) return std::nullopt;
        if (c == '}') {
            if (pending.size() != floors.back()) return std::nullopt;  // a block never used by if/ifelse
            const std::uint32_t closed = open.back();
            open.pop_back();
            floors.pop_back();
            ++at;
            // Closing the outermost block completes the program; an inner one waits for the
            // conditional that uses it.
            if (open.empty()) root = closed;
            else pending.push_back(closed);
            continue;
        }
        // Braces and comments end a word as white space does, so 2{ reads as the literal 2 and
        // then a new block.
        std::size_t end = at;
        while (end < text.size() && !is_space(text[end]) && text[end] != '{' && text[end] != '}' && text[end] != '%') ++end;
        const std::string_view word = text.substr(at, end - at);
        at = end;
        const std::size_t floor = floors.back();
        auto& out = blocks[open.back()];
        if (word == "if") {
            // Exactly one closed block must be waiting in this block, and exactly two for ifelse,
            // where the earlier one is the then-block.
            if (pending.size() != floor + 1) return std::nullopt;
            out.push_back({{CalculatorStep::Kind::JumpIfFalse, 0, 0, 0}, pending.back(), kNoBlock});
            pending.pop_back();
        } else if (word == "ifelse") {
            if (pending.size() != floor + 2) return std::nullopt;
            out.push_back({{CalculatorStep::Kind::JumpIfFalse, 0, 0, 0}, pending[pending.size() - 2], pending.back()});
            pending.resize(pending.size() - 2);
        } else {
            // Nothing but another block may stand between a block and its conditional, so {1} 2 if
            // is refused at the 2.
            if (pending.size() != floor) return std::nullopt;
            if (const auto op = operator_index(word)) {
                if (*op >= 38) out.push_back({{CalculatorStep::Kind::Boolean, 0, *op == 38 ? 1.0 : 0.0, 0}});
                else out.push_back({{CalculatorStep::Kind::Operator, *op, 0, 0}});
            } else if (const auto number = number_step(word)) {
                out.push_back({*number});
            } else {
                return std::nullopt;
            }
        }
        if (++words > kMaxCalculatorProgramItems) return std::nullopt;
    }
    // Still unset for empty text or when the outermost brace is never closed.
    if (!root) return std::nullopt;
    return CalculatorProgram{lay_out_blocks(blocks, *root)};
}

// Pushes the inputs in order, so the last is on top, runs the steps, and returns what is left from
// bottom to top. The number of results is not checked here; that is left to the caller.
std::optional<std::vector<double>> run_calculator(const CalculatorProgram& program, std::span<const double> inputs) {
    using Kind = Value::Kind;
    std::array<Value, kMaxCalculatorStackDepth> stack;
    std::size_t size = 0;
    if (inputs.size() > kMaxCalculatorStackDepth) return std::nullopt;
    // Inputs arrive as Real, so integer operators such as idiv refuse them until cvi has been
    // applied.
    for (const double input : inputs) stack[size++] = {Kind::Real, input};
    // 9.2e18 lies just below 2^63 (about 9.223e18), so a value inside these bounds fits a 64-bit
    // integer.
    const auto integral = [](double v) { return v >= -9.2e18 && v <= 9.2e18; };
    std::size_t steps = 0;
    for (std::size_t pc = 0; pc < program.steps.size();) {
        // Counts steps as they run, so a block that is jumped over costs nothing.
        if (++steps > kMaxCalculatorSteps) return std::nullopt;
        // The counter moves on before the step is handled, so a jump can simply overwrite it. The
        // loop has no increment of its own, and each continue below goes straight to the next
        // step.
        const auto& step = program.steps[pc++];
        switch (step.kind) {
            case CalculatorStep::Kind::Integer:
            case CalculatorStep::Kind::Real:
            case CalculatorStep::Kind::Boolean:
                if (size == kMaxCalculatorStackDepth) return std::nullopt;
                stack[size++] = {step.kind == CalculatorStep::Kind::Integer ? Kind::Integer
                                 : step.kind == CalculatorStep::Kind::Real  ? Kind::Real
                                                                            : Kind::Boolean,
                                 step.number};
                continue;
            case CalculatorStep::Kind::Jump: pc = step.target; continue;
            case CalculatorStep::Kind::JumpIfFalse:
                // The condition has to be a boolean; a number, even 0 or 1, ends the run. It is
                // popped whether or not the jump is taken.
                if (size == 0 || stack[size - 1].kind != Kind::Boolean) return std::nullopt;
                if (stack[--size].number == 0) pc = step.target;
                continue;
            case CalculatorStep::Kind::Operator: break;
        }
        const auto op = static_cast<Op>(step.op);
        const auto need = [&](std::size_t n) { return size >= n; };
        const auto is_number = [](const Value& v) { return v.kind != Kind::Boolean; };
        // The helpers from here on return false on failure and may leave the stack half changed;
        // that does no harm, because the run then ends without a result. This one makes the result
        // Real even for an integer operand.
        const auto unary_real = [&](auto f) -> bool {
            if (!need(1) || !is_number(stack[size - 1])) return false;
            stack[size - 1] = {Kind::Real, f(stack[size - 1].number)};
            return std::isfinite(stack[size - 1].number);
        };
        // Integer results stay integers for add, sub, mul, neg, abs when both operands are.
        const auto arithmetic = [&](auto f) -> bool {
            if (!need(2) || !is_number(stack[size - 1]) || !is_number(stack[size - 2])) return false;
            const Value b = stack[--size];
            // The top operand is popped and the result replaces the one beneath it, so two
            // operands become one in place.
            Value& a = stack[size - 1];
            const double r = f(a.number, b.number);
            // An integer result outside the range becomes Real instead of failing:
            // 9000000000000000000 added to itself gives the Real 1.8e19.
            const bool ints = a.kind == Kind::Integer && b.kind == Kind::Integer && integral(r);
            a = {ints ? Kind::Integer : Kind::Real, r};
            return std::isfinite(r);
        };
        const auto compare = [&](auto f) -> bool {
            if (!need(2)) return false;
            const Value b = stack[--size];
            Value& a = stack[size - 1];
            // Integers and reals compare by number, so 1 equals 1.0, but a boolean compares only
            // with a boolean.
            if ((a.kind == Kind::Boolean) != (b.kind == Kind::Boolean)) return false;
            a = {Kind::Boolean, f(a.number, b.number) ? 1.0 : 0.0};
            return true;
        };
        const auto logic = [&](auto f) -> bool {
            if (!need(2)) return false;
            const Value b = stack[--size];
            Value& a = stack[size - 1];
            if (a.kind == Kind::Boolean && b.kind == Kind::Boolean) {
                a.number = f(a.number != 0, b.number != 0) ? 1 : 0;
                return true;
            }
            // Reached unless both operands are boolean; a mixed pair or a Real fails here, since
            // integer_operand takes Integer values only.
            const auto x = integer_operand(a), y = integer_operand(b);
            if (!x || !y) return false;
            a.number = static_cast<double>(f(*x, *y));
            return true;
        };
        const auto integers = [&](auto f) -> bool {
            if (!need(2)) return false;
            const auto b = integer_operand(stack[--size]);
            const auto a = integer_operand(stack[size - 1]);
            if (!a || !b) return false;
            // The operation returns an optional so that it can refuse particular operands, such as
            // a zero divisor.
            const auto r = f(*a, *b);
            if (!r) return false;
            stack[size - 1] = {Kind::Integer, static_cast<double>(*r)};
            return true;
        };
        bool ok = true;
        switch (op) {
        case Op::Abs: {
            ok = need(1) && is_number(stack[size - 1]);
            if (ok) stack[size - 1].number = std::fabs(stack[size - 1].number);
            break;
        }
        case Op::Neg: {
            ok = need(1) && is_number(stack[size - 1]);
            // The kind is kept, so negating the Integer -2^63 leaves 2^63 marked as Integer;
            // integer_operand refuses it if an integer operator meets it later.
            if (ok) stack[size - 1].number = -stack[size - 1].number;
            break;
        }
        case Op::Add: ok = arithmetic([](double a, double b) { return a + b; }); break;
        case Op::Sub: ok = arithmetic([](double a, double b) { return a - b; }); break;
        case Op::Mul: ok = arithmetic([](double a, double b) { return a * b; }); break;
        case Op::Div: {
            ok = need(2) && is_number(stack[size - 1]) && stack[size - 1].number != 0;
            if (ok) ok = arithmetic([](double a, double b) { return a / b; });
            // Division gives a Real even when it comes out whole: 6 3 div leaves the Real 2,
            // although arithmetic marked it Integer.
            if (ok) stack[size - 1].kind = Kind::Real;
            break;
        }
        case Op::Idiv:
            ok = integers([](std::int64_t a, std::int64_t b) -> std::optional<std::int64_t> {
                // The minimum divided by -1 does not fit in 64 bits and would be undefined.
                // Otherwise the quotient is cut toward zero, so -7 2 idiv gives -3.
                if (b == 0 || (b == -1 && a == std::numeric_limits<std::int64_t>::min())) return std::nullopt;
                return a / b;
            });
            break;
        case Op::Mod:
            ok = integers([](std::int64_t a, std::int64_t b) -> std::optional<std::int64_t> {
                // Any number modulo -1 is 0, answered without dividing because the minimum % -1 is
                // undefined. The result takes the sign of the dividend: -5 3 mod gives -2.
                if (b == 0 || b == -1) return b == -1 ? std::optional<std::int64_t>(0) : std::nullopt;
                return a % b;
            });
            break;
        case Op::Atan: {
            ok = need(2) && is_number(stack[size - 1]) && is_number(stack[size - 2]);
            if (ok) {
                const double den = stack[--size].number, num = stack[size - 1].number;
                double angle = std::atan2(num, den) * 180 / std::numbers::pi;
                // atan2 gives -180 to 180 degrees; negative angles move up a full turn, so -1 0
                // atan turns -90 into 270.
                if (angle < 0) angle += 360;
                stack[size - 1] = {Kind::Real, angle};
            }
            break;
        }
        case Op::Exp: {
            ok = need(2) && is_number(stack[size - 1]) && is_number(stack[size - 2]);
            if (ok) {
                const double e = stack[--size].number, base = stack[size - 1].number;
                stack[size - 1] = {Kind::Real, std::pow(base, e)};
                // Refuses results with no finite value, such as a negative base with a fractional
                // exponent or 0 raised to -1.
                ok = std::isfinite(stack[size - 1].number);
            }
            break;
        }
        case Op::Ceiling:
        case Op::Floor:
        case Op::Round:
        case Op::Truncate: {
            ok = need(1) && is_number(stack[size - 1]);
            if (ok) {
                double& v = stack[size - 1].number;
                // Halves round upward, unlike std::round: 6.5 becomes 7 and -6.5 becomes -6. The
                // kind stays as it was, so a Real remains Real.
                v = op == Op::Ceiling ? std::ceil(v) : op == Op::Floor ? std::floor(v) : op == Op::Round ? std::floor(v + 0.5) : std::trunc(v);
            }
            break;
        }
        case Op::Cos: ok = unary_real([](double v) { return std::cos(v * std::numbers::pi / 180); }); break;
        case Op::Sin: ok = unary_real([](double v) { return std::sin(v * std::numbers::pi / 180); }); break;
        // The range test runs before the root is taken. A boolean passes it, being 1 or 0, and is
        // then refused by unary_real.
        case Op::Sqrt: ok = need(1) && stack[size - 1].number >= 0 && unary_real([](double v) { return std::sqrt(v); }); break;
        case Op::Ln: ok = need(1) && stack[size - 1].number > 0 && unary_real([](double v) { return std::log(v); }); break;
        case Op::Log: ok = need(1) && stack[size - 1].number > 0 && unary_real([](double v) { return std::log10(v); }); break;
        case Op::Cvr: ok = unary_real([](double v) { return v; }); break;
        case Op::Cvi: {
            // The range is tested on the truncated value, so the Integer pushed is one
            // integer_operand accepts; -2.7 becomes -2.
            ok = need(1) && is_number(stack[size - 1]) && integral(std::trunc(stack[size - 1].number));
            if (ok) stack[size - 1] = {Kind::Integer, std::trunc(stack[size - 1].number)};
            break;
        }
        case Op::Eq: ok = compare([](double a, double b) { return a == b; }); break;
        case Op::Ne: ok = compare([](double a, double b) { return a != b; }); break;
        case Op::Gt: ok = compare([](double a, double b) { return a > b; }); break;
        case Op::Ge: ok = compare([](double a, double b) { return a >= b; }); break;
        case Op::Lt: ok = compare([](double a, double b) { return a < b; }); break;
        case Op::Le: ok = compare([](double a, double b) { return a <= b; }); break;
        case Op::And: ok = logic([](auto a, auto b) { return a & b; }); break;
        case Op::Or: ok = logic([](auto a, auto b) { return a | b; }); break;
        case Op::Xor: ok = logic([](auto a, auto b) { return a ^ b; }); break;
        case Op::Not: {
            ok = need(1);
            if (ok && stack[size - 1].kind == Kind::Boolean) stack[size - 1].number = stack[size - 1].number == 0 ? 1 : 0;
            else if (const auto value = ok ? integer_operand(stack[size - 1]) : std::nullopt) stack[size - 1].number = static_cast<double>(~*value);
            else ok = false;
            break;
        }
        case Op::Bitshift:
            ok = integers([](std::int64_t a, std::int64_t shift) -> std::optional<std::int64_t> {
                // Distances of 63 or more either way give 0, which also keeps the shift count
                // below the width of the type.
                if (shift >= 63 || shift <= -63) return 0;
                // Unsigned, so a right shift fills with zeros instead of the sign: -1 shifted by
                // -60 gives 15.
                const auto bits = static_cast<std::uint64_t>(a);
                return static_cast<std::int64_t>(shift >= 0 ? bits << shift : bits >> -shift);
            });
            break;
        case Op::Dup: {
            ok = need(1) && size < kMaxCalculatorStackDepth;
            if (ok) stack[size] = stack[size - 1], ++size;
            break;
        }
        case Op::Pop: {
            ok = need(1);
            if (ok) --size;
            break;
        }
        case Op::Exch: {
            ok = need(2);
            if (ok) std::swap(stack[size - 1], stack[size - 2]);
            break;
        }
        case Op::Copy: {
            ok = need(1) && stack[size - 1].kind == Kind::Integer;
            if (ok) {
                const double n = stack[--size].number;
                // The count is already popped, so it is measured against the operands beneath it,
                // and as a double before the cast. With 5 6 2 on the stack, n is 2 and the result
                // is 5 6 5 6.
                ok = n >= 0 && n <= static_cast<double>(size) && size + static_cast<std::size_t>(n) <= kMaxCalculatorStackDepth;
                if (ok) {
                    const auto count = static_cast<std::size_t>(n);
                    for (std::size_t i = 0; i < count; ++i) stack[size + i] = stack[size - count + i];
                    size += count;
                }
            }
            break;
        }
        case Op::Index: {
            ok = need(1) && stack[size - 1].kind == Kind::Integer;
            if (ok) {
                const double n = stack[size - 1].number;
                // The count itself is not a candidate, hence size - 1. With 7 8 9 1 on the stack,
                // slot 4 - 2 - 1 = 1 holds 8, which replaces the count, so no free slot is needed.
                ok = n >= 0 && n < static_cast<double>(size - 1);
                if (ok) stack[size - 1] = stack[size - 2 - static_cast<std::size_t>(n)];
            }
            break;
        }
        case Op::Roll: {
            ok = need(2) && stack[size - 1].kind == Kind::Integer && stack[size - 2].kind == Kind::Integer;
            if (ok) {
                // The shift j is on top and the group size n beneath it; both are gone before n is
                // compared with what remains.
                const double j = stack[--size].number, n = stack[--size].number;
                ok = n >= 0 && n <= static_cast<double>(size);
                // An empty group moves nothing, and skipping it avoids taking a remainder by zero.
                if (ok && n > 0) {
                    const auto count = static_cast<std::int64_t>(n);
                    // Reduces j to less than one turn, and a negative shift becomes the equal
                    // positive one. For 1 2 3 with n = 3, j = 1 rotates from element 2 and gives 3
                    // 1 2; j = -1 becomes 2, rotates from element 1 and gives 2 3 1.
                    auto shift = static_cast<std::int64_t>(std::fmod(j, n));
                    if (shift < 0) shift += count;
                    Value* first = stack.data() + size - count;
                    std::rotate(first, first + (count - shift) % count, stack.data() + size);
                }
            }
            break;
        }
        }
        if (!ok) return std::nullopt;
    }
    std::vector<double> out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        // A result has to be a number, so a boolean left anywhere on the stack discards the whole
        // run.
        if (stack[i].kind == Kind::Boolean) return std::nullopt;
        out.push_back(stack[i].number);
    }
    return out;
}

}  // namespace weft
