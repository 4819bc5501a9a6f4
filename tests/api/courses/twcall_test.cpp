// The whole road in the real program: twcall lists the commands, and a script syncs the mirror, lists
// the terms online and then again with the service gone.
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "courses_fixture.hpp"
#include "support/program_path.hpp"

namespace tw::api::courses::testing {
namespace {

using test::read_file;

TEST(CoursesTwcall, ListShowsEveryCourseCommand) {
  auto listed = test::twcall_listed(tw::test::program_path("twcall"));
  // Walks courses_commands() itself, so a command added there is checked here without touching the
  // test.
  for (const auto& c : courses_commands()) EXPECT_TRUE(listed.contains(std::string(c.name))) << c.name;
}

TEST(CoursesTwcall, OfflineTermListCountsTheSyncedCourses) {
  test::FakeService svc;
  // Biology gives its term as the number 7 and Chemistry as the string "7"; both must count
  // towards Fall. The third course has no termId and counts for no term.
  svc.on("GET", "/onboarding/sync", Reply::json(200, json::parse(R"({"courses":[
      {"id":"12","title":"Biology","termId":7},{"id":"13","title":"Chemistry","termId":"7"},{"id":"local-x","title":"Mine"}],
      "terms":[{"id":7,"name":"Fall"}]})")));
  svc.on("GET", "/sync/delta", Reply::json(200, {{"cursor", "c1"}}));
  svc.on("GET", "/terms", Reply::json(200, json::parse(R"({"terms":[{"id":7,"name":"Fall"},{"id":8,"name":"Spring"}]})")));
  auto appdata = make_temp_dir("tw-courses");
  // The second init_api points the program at a closed port, so the last list_terms can only be
  // answered from what the earlier commands stored.
  std::ofstream(appdata / "script") << "init_api {\"baseUrl\":\"" << svc.base_url() << "\"}\n"
                                    << "sync_library\nlist_terms\n"
                                    << "init_api {\"baseUrl\":\"http://127.0.0.1:" << test::closed_port() << "\"}\n"
                                    << "list_terms\n";
  // APPDATA is set for this one process only. Output and errors go to separate files so that
  // stdout can be compared exactly.
  std::string command = "APPDATA='" + appdata.string() + "' " + tw::test::program_path("twcall") + " --script - < '" +
                        (appdata / "script").string() + "' > '" + (appdata / "out").string() + "' 2> '" +
                        (appdata / "err").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(appdata / "err");
  // One line per command. Online terms keep their numeric ids; offline ones have string ids and a
  // course count. Spring is absent from the sync reply, so its offline row comes from the online
  // list_terms.
  EXPECT_EQ(read_file(appdata / "out"),
            "{\"ok\":null}\n{\"ok\":true}\n"
            R"({"ok":{"terms":[{"id":7,"name":"Fall"},{"id":8,"name":"Spring"}]}})"
            "\n{\"ok\":null}\n"
            R"({"ok":{"terms":[{"courses":2,"id":"7","name":"Fall"},{"courses":0,"id":"8","name":"Spring"}]}})"
            "\n");
  std::filesystem::remove_all(appdata);
}

}  // namespace
}  // namespace tw::api::courses::testing
