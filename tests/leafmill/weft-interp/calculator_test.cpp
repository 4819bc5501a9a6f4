// The PostScript calculator and the other function types: results, the bounded stack and step
// count, and errors that give zeros.
#include <gtest/gtest.h>

#include <cmath>

#include "color/function.hpp"
#include "color/ps_calculator.hpp"
#include "interp_test_support.hpp"

namespace {

using weft::compile_calculator;
using weft::run_calculator;

struct CalcCase {
    // Borrowed, not owned: the strings built in the test must outlive the table that points into
    // them.
    const char* program;
    std::vector<double> inputs;
    // An empty vector would mean a run that succeeds and leaves nothing, which is not the same as
    // a failure.
    std::optional<std::vector<double>> expected;  // nothing: the run fails
};

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(Calculator, OperatorsAndErrors) {
    // The single input is already on the stack, so 100 copies make 101 entries and fail. With 99
    // copies the stack reaches exactly 100, and 99 pops bring it back to the one input.
    const std::string overflow = "{ " + repeat("dup ", 100) + "}";
    const std::string at_limit = "{ " + repeat("dup ", 99) + repeat("pop ", 99) + "}";
    // Inputs are pushed in order, so the last one is on top: with 5 and 2, sub gives 3, mul gives
    // 6 and neg gives -6. In the copy case the stack grows to 1 2 3 2 3, index fetches the 1 from
    // four below the top, and exch with pop removes the last 3.
    const std::vector<CalcCase> cases = {
        {"{ add }", {1, 2}, std::vector<double>{3}},
        {"{ sub 2 mul neg }", {5, 2}, std::vector<double>{-6}},
        {"{ 2 div }", {3}, std::vector<double>{1.5}},
        {"{ 7 2 idiv 7 2 mod -7 2 mod }", {}, std::vector<double>{3, 1, -1}},
        {"{ abs sqrt }", {-16}, std::vector<double>{4}},
        {"{ 90 sin 0 cos 1 1 atan -1 0 atan }", {}, std::vector<double>{1, 1, 45, 270}},
        {"{ 2 10 exp 100 log 1 ln }", {}, std::vector<double>{1024, 2, 0}},
        {"{ 2.5 ceiling 2.5 floor 2.5 round -2.5 round 2.7 truncate 2.7 cvi 3 cvr }", {}, std::vector<double>{3, 2, 3, -2, 2, 2, 3}},
        {"{ 3 4 lt { 1 } { 2 } ifelse 4 3 le { 5 } if }", {}, std::vector<double>{1}},
        {"{ 1 2 eq 1 1 eq and { 9 } { 8 } ifelse true false or not { 7 } if }", {}, std::vector<double>{8}},
        {"{ 12 10 and 12 10 or 12 10 xor 1 4 bitshift 16 -2 bitshift 0 not }", {}, std::vector<double>{8, 14, 6, 16, 4, -1}},
        {"{ 1 2 3 2 copy 4 index exch pop }", {}, std::vector<double>{1, 2, 3, 2, 1}},
        {"{ 1 2 3 3 1 roll 1 2 3 3 -1 roll }", {}, std::vector<double>{3, 1, 2, 2, 3, 1}},
        {"{ 0.5 gt { 1 0 } { 0 1 0.5 gt { 2 } { 3 } ifelse } ifelse }", {0.25}, std::vector<double>{0, 2}},  // nested blocks
        {"{ }", {0.4, 0.6}, std::vector<double>{0.4, 0.6}},
        {at_limit.c_str(), {1}, std::vector<double>{1}},
        // Failures.
        {overflow.c_str(), {1}, std::nullopt},           // past 100 entries
        {"{ add }", {1}, std::nullopt},                   // underflow
        {"{ 0 div }", {1}, std::nullopt},                 // division by zero
        {"{ 0 idiv }", {1}, std::nullopt},
        {"{ 1.5 2 idiv }", {}, std::nullopt},             // idiv takes integers
        {"{ true 1 add }", {}, std::nullopt},             // type error
        {"{ 1 { 2 } if }", {}, std::nullopt},             // if needs a boolean
        {"{ -1 sqrt }", {}, std::nullopt},
        {"{ 1 true }", {}, std::nullopt},                 // a boolean left as a result
        {"{ 88888888888888888888 not }", {}, std::nullopt},  // an integer beyond 64 bits
    };
    for (const auto& c : cases) {
        const auto program = compile_calculator(c.program);
        // The failing programs must compile as well: stack, type and arithmetic errors belong to
        // the run, not to compilation.
        ASSERT_TRUE(program) << c.program;
        const auto result = run_calculator(*program, c.inputs);
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.program;
        // An expected failure has no values to compare, and the assertion above has already
        // matched it with the table.
        if (!result) continue;
        ASSERT_EQ(result->size(), c.expected->size()) << c.program;
        // Sines, logarithms and the like are not exact in floating point, hence the small
        // tolerance.
        for (std::size_t i = 0; i < result->size(); ++i) EXPECT_NEAR((*result)[i], (*c.expected)[i], 1e-9) << c.program << " #" << i;
    }
}

TEST(Calculator, MalformedProgramsAreRefused) {
    // In turn: no braces, an unclosed block, one brace too many, an unknown operator, a block that
    // no operator uses, two blocks before if, ifelse without blocks, and text after the closing
    // brace.
    for (const char* text : {"add", "{ add", "{ add } }", "{ foo }", "{ { 1 } }", "{ 1 { 2 } { 3 } if }", "{ ifelse }", "{ 1 } 2"})
        EXPECT_FALSE(compile_calculator(text)) << text;
    // Deep nesting is compiled without recursion.
    const std::string deep = "{ " + repeat("true { ", 5000) + "1" + repeat(" } if", 5000) + " }";
    const auto program = compile_calculator(deep);
    ASSERT_TRUE(program);
    // Each if takes its boolean off the stack before its block runs, so 5000 levels of nesting
    // stay far below the 100 entry limit and only the 1 is left.
    EXPECT_EQ(run_calculator(*program, {}), std::vector<double>{1});
}

// Puts the text in as object 1 and loads it, as a stream when data is given and as a plain object
// otherwise. The source is gone when this returns, so the function must not need it for
// evaluation. A refused function comes back as null.
std::shared_ptr<const weft::Function> function_of(const std::string& object_text, const std::string& stream_data = "") {
    weft::test::MemorySource source;
    if (stream_data.empty()) source.add(1, object_text);
    else source.add_stream(1, object_text, stream_data);
    return weft::load_function(source, source.load({1, 0}), 1 << 20);
}

std::vector<double> evaluate(const weft::Function& f, std::vector<double> in) {
    // The function writes into a buffer the caller provides, so its size has to be taken from
    // outputs() first.
    std::vector<double> out(f.outputs());
    f.evaluate(in, out);
    return out;
}

TEST(Functions, TypesAndFailures) {
    const auto exponential = function_of("<< /FunctionType 2 /Domain [0 1] /C0 [0 1] /C1 [1 0] /N 2 >>");
    ASSERT_TRUE(exponential);
    // With exponent 2, the input 0.5 becomes 0.25, and each output moves that far from C0 to C1: 0
    // rises to 0.25 and 1 falls to 0.75.
    EXPECT_EQ(evaluate(*exponential, {0.5}), (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(evaluate(*exponential, {7}), (std::vector<double>{1, 0}));  // clipped to the domain

    // The bound at 1 splits the domain in two. Encode maps the first half to 0 up to 1 and the
    // second half to 1 down to 0, so 1.75 lands three quarters of the way down, at 0.25.
    const auto stitching = function_of("<< /FunctionType 3 /Domain [0 2] /Bounds [1] /Encode [0 1 1 0] /Functions [ "
                                       "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> ] >>");
    ASSERT_TRUE(stitching);
    EXPECT_DOUBLE_EQ(evaluate(*stitching, {0.5})[0], 0.5);
    EXPECT_DOUBLE_EQ(evaluate(*stitching, {1.5})[0], 0.5);  // the second part runs backwards
    EXPECT_DOUBLE_EQ(evaluate(*stitching, {1.75})[0], 0.25);

    // Two samples per input, interpolated between.
    const auto sampled = function_of("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 /Length 4 >>",
                                     std::string("\x00\xFF\xFF\x00", 4));
    ASSERT_TRUE(sampled);
    EXPECT_NEAR(evaluate(*sampled, {0.5, 0})[0], 0.5, 1e-6);
    EXPECT_NEAR(evaluate(*sampled, {1, 0})[0], 1, 1e-6);
    // At the centre all four samples weigh the same, so the result is their mean. With the second
    // input at 0, only the two samples of that edge count and the result follows the first input.
    EXPECT_NEAR(evaluate(*sampled, {0.5, 0.5})[0], 0.5, 1e-6);
    EXPECT_NEAR(evaluate(*sampled, {0.25, 0})[0], 0.25, 1e-6);

    // For 0.25 the stack goes from 0.25 0.25 to 0.25 0.25 1, then exch gives 0.25 1 0.25 and sub
    // leaves 0.25 0.75.
    const auto calculator = function_of("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1] /Length 20 >>", "{ dup 1 exch sub }");
    ASSERT_TRUE(calculator);
    EXPECT_EQ(evaluate(*calculator, {0.25}), (std::vector<double>{0.25, 0.75}));
    // Loading succeeds because the division by zero only shows when the program runs.
    const auto failing = function_of("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1] /Length 12 >>", "{ 0 div 1 }");
    ASSERT_TRUE(failing);
    EXPECT_EQ(evaluate(*failing, {0.5}), (std::vector<double>{0, 0}));  // a failing run gives zeros

    EXPECT_FALSE(function_of("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1 1] /N 1 >>"));  // C0 and C1 of different sizes
    // One output of 8 bits for 100000 samples needs 100000 bytes, and the stream has four.
    EXPECT_FALSE(function_of("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [100000] /BitsPerSample 8 /Length 4 >>", "abcd"));  // short data
    EXPECT_FALSE(function_of("<< /FunctionType 7 /Domain [0 1] >>"));
}

// Repeats any text with a space after each copy, not just zeros: the test below also passes
// ranges, operators and whole function dictionaries.
std::string zeros(std::size_t count, const char* value) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += std::string(value) + " ";
    return out;
}

// Evaluation works in fixed buffers of kMaxFunctionValues: a function reaching them works whole,
// one past them is refused at load.
TEST(Functions, InputsAndOutputsUpToTheLimit) {
    const std::size_t limit = weft::kMaxFunctionValues;
    for (const std::size_t count : {limit, limit + 1}) {
        const bool loads = count <= limit;
        // Only the last output differs between C0 and C1, so reading 0.5 from the back of the
        // result shows that the final slot is really computed.
        const std::string c1 = "[" + zeros(count - 1, "0") + "1]";
        const auto exponential = function_of("<< /FunctionType 2 /Domain [0 1] /C0 [" + zeros(count, "0") + "] /C1 " + c1 + " /N 1 >>");
        EXPECT_EQ(static_cast<bool>(exponential), loads) << count << " outputs";
        if (exponential) {
            const auto out = evaluate(*exponential, {0.5});
            ASSERT_EQ(out.size(), count);
            EXPECT_DOUBLE_EQ(out.back(), 0.5);
        }
        // This program leaves nothing on the stack for its outputs, so only loading is checked and
        // it is not evaluated.
        const auto outputs = function_of("<< /FunctionType 4 /Domain [0 1] /Range [" + zeros(count, "0 1") + "] /Length 8 >>", "{ pop }");
        EXPECT_EQ(static_cast<bool>(outputs), loads) << count << " calculator outputs";
        // One pop fewer than there are inputs leaves a single value for the single output.
        const auto inputs = function_of("<< /FunctionType 4 /Domain [" + zeros(count, "0 1") + "] /Range [0 1] /Length 24 >>", "{ " + zeros(count - 1, "pop") + "}");
        EXPECT_EQ(static_cast<bool>(inputs), loads) << count << " inputs";
        if (inputs) {
            std::vector<double> in(count, 0.0);
            in[0] = 0.75;  // the bottom of the stack, left after popping the others
            EXPECT_EQ(evaluate(*inputs, in), std::vector<double>{0.75});
        }
        // An array of functions with one output each acts as one function with as many outputs as
        // the array has entries, so the same limit applies to its length.
        const auto combined = function_of("[" + zeros(count, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>") + "]");
        EXPECT_EQ(static_cast<bool>(combined), loads) << count << " functions side by side";
    }
}

TEST(Functions, StitchingNestsOnlySoDeep) {
    std::string nested = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
    // Each round wraps the function in a stitching function with one part and no bounds. After the
    // loop there are exactly kMaxFunctionDepth wrappers around the innermost function, which still
    // loads; one more is refused.
    for (int depth = 0; depth < weft::kMaxFunctionDepth; ++depth)
        nested = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + nested + "] >>";
    EXPECT_TRUE(function_of(nested));
    nested = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + nested + "] >>";
    EXPECT_FALSE(function_of(nested));
}

}  // namespace
