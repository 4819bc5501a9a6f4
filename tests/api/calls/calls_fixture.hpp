#pragma once
// The lesson-call commands against the fake study service; every test starts and ends without a
// stored client secret or an open call socket.
#include "api/calls/call_secret.hpp"
#include "api/calls/calls_commands.hpp"
#include "support/command_fixture.hpp"

namespace tw::api::test_calls {

using nlohmann::json;
using test::Reply;

class CallsTest : public test::ServiceCommandTest {
 protected:
  CallsTest() : ServiceCommandTest(calls::calls_commands()) {}
  void SetUp() override {
    ServiceCommandTest::SetUp();
    end_call();
  }
  void TearDown() override {
    end_call();
    ServiceCommandTest::TearDown();
  }
  void end_call() { ASSERT_EQ(call("call_end"), "ok null"); }
};

}  // namespace tw::api::test_calls
