#pragma once
// The PostScript calculator of type 4 functions: a program of numbers, booleans and operators
// with `if` and `ifelse` blocks, compiled to a flat list of steps and run on a bounded stack.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace weft {

inline constexpr std::size_t kMaxCalculatorStackDepth = 100;
// Steps one evaluation may take; a program without loops needs at most its own length.
inline constexpr std::size_t kMaxCalculatorSteps = 100'000;
// Operators and operands one program may hold.
inline constexpr std::size_t kMaxCalculatorProgramItems = 65'536;

struct CalculatorStep {
    enum class Kind : std::uint8_t { Integer, Real, Boolean, Operator, JumpIfFalse, Jump };
    Kind kind = Kind::Real;
    std::uint8_t op = 0;        // Operator: index into the operator table
    double number = 0;          // Integer, Real, Boolean (0 or 1)
    std::size_t target = 0;     // JumpIfFalse, Jump: step index
};

struct CalculatorProgram {
    std::vector<CalculatorStep> steps;
};

// Compiles the program text (with its outer braces); nothing when it is malformed or too long.
std::optional<CalculatorProgram> compile_calculator(std::string_view text);
// Runs the program on `inputs` and returns the stack from the bottom, numbers only; nothing on
// a stack overflow or underflow, a type error, a division by zero or too many steps.
std::optional<std::vector<double>> run_calculator(const CalculatorProgram& program, std::span<const double> inputs);

}  // namespace weft
