// twcall runs a script of commands against the fake study service and prints each reply in its wire
// form: ordered records keep their declared key order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "support/fake_service.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Reply;

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Twcall, ScriptPrintsSignInRecordsInDeclaredOrder) {
  std::string pattern = (fs::temp_directory_path() / "tw-twcall-XXXXXX").string();
  fs::path dir = mkdtemp(pattern.data());
  test::FakeService svc;
  // The service sends the record's keys in another order, with a key the record drops.
  const std::string user =
      R"({"createdAt":"2024-01-01T00:00:00Z","avatarUrl":null,"zz":1,"email":"ada@example.com","id":"u-1","displayName":"Ada"})";
  svc.on("POST", "/auth/sign-in",
         Reply::text(200, R"({"user":)" + user + R"(,"accessToken":"a","refreshToken":"r"})", "application/json"));
  svc.on("GET", "/auth/me", Reply::text(200, user, "application/json"));

  std::ofstream(dir / "script") << "init_api {\"baseUrl\":\"" << svc.base_url() << "\"}\n"
                                << "sign_in {\"identifier\":\"ada\",\"password\":\"pw\"}\n"
                                << "me\n";
  std::string command = "APPDATA='" + (dir / "appdata").string() + "' " + TWCALL_BIN + " --script - < '" +
                        (dir / "script").string() + "' > '" + (dir / "out").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);

  const std::string record =
      R"({"ok":{"id":"u-1","email":"ada@example.com","displayName":"Ada","avatarUrl":null,"createdAt":"2024-01-01T00:00:00Z"}})";
  EXPECT_EQ(lines_of(dir / "out"), (std::vector<std::string>{R"({"ok":null})", record, record}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
