/*
 * Checks the text made from a caught exception: what() for standard exceptions, the thrown text
 * itself, or a fixed fallback.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "leafmill/panic_text.hpp"

namespace {

template <class Throw>
std::string text_of(Throw&& raise) {
    try {
        raise();
    } catch (...) {
        // Must run inside the handler: std::current_exception is null once it ends.
        return leafmill::panic_payload_text(std::current_exception());
    }
    return "nothing thrown";
}

TEST(PanicPayloadText, EachPayloadKind) {
    struct Odd {};
    EXPECT_EQ(text_of([] { throw std::runtime_error("bad xref"); }), "bad xref");
    // The library chooses this wording, so the expectation asks it too.
    EXPECT_EQ(text_of([] { throw std::bad_alloc(); }), std::bad_alloc().what());
    EXPECT_EQ(text_of([] { throw "static text"; }), "static text");
    EXPECT_EQ(text_of([] { throw std::string("owned text"); }), "owned text");
    EXPECT_EQ(text_of([] { throw 42; }), "unknown panic");
    EXPECT_EQ(text_of([] { throw Odd{}; }), "unknown panic");
    EXPECT_EQ(leafmill::panic_payload_text(nullptr), "unknown panic");
}

}  // namespace
