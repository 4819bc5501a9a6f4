#pragma once
// The exams commands against the fake study service.
#include "api/exams/exams_commands.hpp"
#include "support/command_fixture.hpp"

namespace tw::api::test_exams {

using nlohmann::json;
using test::Reply;
using test::kNetworkText;

inline constexpr const char* kNetwork = kNetworkText;

class ExamsTest : public test::ServiceCommandTest {
 protected:
  ExamsTest() : ServiceCommandTest(exams_commands()) {}
};

}  // namespace tw::api::test_exams
