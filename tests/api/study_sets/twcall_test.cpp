// The real program: twcall lists the study-set commands, and a grade given with the service out of
// reach is answered null and read back at once.
#include <cstdlib>
#include <fstream>

#include "api/study_sets/study_sets_commands.hpp"
#include "support/service_commands.hpp"
#include "support/program_path.hpp"

namespace tw::api {
namespace {

// Both tests run the built twcall binary, not the command code behind it. The first compares its
// listing with the in-process command table; the second feeds it a three-line script and compares
// standard output, one JSON reply per line, so the grade must be stored before the schedules are
// read.
TEST(StudySetsTwcall, ListShowsEveryStudySetCommand) {
  auto listed = test::twcall_listed(tw::test::program_path("twcall"));
  for (const auto& c : study_sets_commands()) EXPECT_TRUE(listed.contains(std::string(c.name))) << c.name;
}

TEST(StudySetsTwcall, AnOfflineGradeIsReadBackFromTheSchedules) {
  auto appdata = test::make_temp_dir("tw-grade");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the shell opens it.
  std::ofstream(appdata / "script")
      << "init_api {\"baseUrl\":\"http://127.0.0.1:" << test::closed_port() << "\"}\n"
      << R"(grade_card {"cardId":"c1","setId":"s1","mastered":true,"easeFactor":0,"intervalDays":6,"repetitions":2,)"
      << R"("dueAt":1700000000000,"fsrs":{"lapses":0,"due":1700000000000}})" << "\n"
      << R"(flashcard_schedules {"setId":"s1"})" << "\n";
  // APPDATA is set for the child alone, which keeps its data inside the temporary folder.
  std::string command = "APPDATA='" + appdata.string() + "' " + tw::test::program_path("twcall") + " --script - < '" +
                        (appdata / "script").string() + "' > '" + (appdata / "out").string() + "' 2> '" +
                        (appdata / "err").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << test::read_file(appdata / "err");
  // The ease factor sent as 0 comes back as 2.5, while interval 6 and repetitions 2 return
  // unchanged.
  EXPECT_EQ(test::read_file(appdata / "out"),
            "{\"ok\":null}\n{\"ok\":null}\n"
            R"({"ok":[{"cardId":"c1","dueAt":1700000000000,"easeFactor":2.5,"fsrs":{"due":1700000000000,"lapses":0},)"
            R"("intervalDays":6,"mastered":true,"repetitions":2}]})"
            "\n");
  std::filesystem::remove_all(appdata);
}

}  // namespace
}  // namespace tw::api
