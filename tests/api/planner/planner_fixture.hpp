#pragma once
// The planner commands against the fake service, with the guest scope's database open and a small
// library in it: a course with two modules (one of an unknown course), flashcard sets of three modules
// and a quiz set.
#include "api/planner/planner_commands.hpp"
#include "support/command_fixture.hpp"

namespace tw::api {

class PlannerWithLibrary : public test::ServiceCommandWithDatabaseTest {
 protected:
  PlannerWithLibrary() : ServiceCommandWithDatabaseTest(planner_commands()) {}
  void SetUp() override {
    ServiceCommandWithDatabaseTest::SetUp();
    execute(R"(INSERT INTO courses (id, title) VALUES ('c1', 'Biology');
        INSERT INTO modules (id, course_id, title) VALUES ('m1', 'c1', 'Cells'), ('m2', 'c9', 'Orphan');
        INSERT INTO set_meta (set_id, module_id, kind, name) VALUES ('s1', 'm1', 'flashcards', 'Set one'),
            ('s2', 'm2', 'flashcards', ''), ('s3', 'm3', 'flashcards', NULL), ('q1', 'm1', 'quiz', 'Quiz'))");
  }
  // A progress row: card, set, due_at, repetitions, interval_days, fsrs (SQL text), pending.
  static void grade(const std::string& card, const std::string& set, const std::string& due_at, int repetitions,
                    const std::string& interval, const std::string& fsrs = "NULL", int pending = 0) {
    execute("INSERT INTO card_progress (card_id, set_id, due_at, repetitions, interval_days, fsrs, pending) VALUES ('" +
            card + "', '" + set + "', " + due_at + ", " + std::to_string(repetitions) + ", " + interval + ", " + fsrs +
            ", " + std::to_string(pending) + ")");
  }
};

}  // namespace tw::api
