#pragma once
// A loopback port that nothing listens on, for requests that must fail to connect.
#include <cstdint>

namespace tw::test {

std::uint16_t closed_port();

}  // namespace tw::test
