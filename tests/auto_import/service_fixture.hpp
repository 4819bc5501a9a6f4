#pragma once
// The guest scope's database in a temporary data root, the fake study service signed in with "tok",
// a machine id of the test's own and a headless host that records events and notifications.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/globals.hpp"
#include "core/host.hpp"
#include "db/db_fixture.hpp"
#include "net/tokens.hpp"
#include "platform/machine_id.hpp"
#include "shell/headless_host.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"

namespace tw::auto_import::fixtures {

class ServiceFixture : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    tw::test::use_private_credentials();
    std::ofstream(root / "machine-id") << "watch-machine\n";
    platform::set_machine_id_paths_for_test({root / "machine-id"});
    set_api_base_url(svc.base_url());
    open_guest();
    ASSERT_TRUE(net::store_access_token("tok"));
  }
  void TearDown() override {
    platform::set_machine_id_paths_for_test({});
    DbTest::TearDown();
  }

  // The payloads of the events of that name, as emitted.
  std::vector<std::string> event_texts(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& event : host.events())
      if (event.name == name) out.push_back(event.payload_text);
    return out;
  }
  std::size_t count(const std::string& method, const std::string& path) const {
    return svc.requests_to(method, path).size();
  }

  tw::test::FakeService svc;
  HeadlessHost host;
};

}  // namespace tw::auto_import::fixtures
