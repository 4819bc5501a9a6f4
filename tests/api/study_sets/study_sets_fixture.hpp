#pragma once
// The study-set commands against the fake service, with the guest scope's database open.
#include "api/study_sets/study_sets_commands.hpp"
#include "support/command_fixture.hpp"

namespace tw::api {

class StudySetsWithDatabase : public test::ServiceCommandWithDatabaseTest {
 protected:
  StudySetsWithDatabase() : ServiceCommandWithDatabaseTest(study_sets_commands()) {}
};

}  // namespace tw::api
