/*
 * Runs three orderings over short hand-made lists and compares the ids that come out with the
 * expected sequence. scan_candidate_order returns pointers into the list it is given, so that list
 * must outlive the result, while the other two reorder their vector in place. Each list holds at
 * least one tie.
 */
#include "auto_import/orderings.hpp"

#include <gtest/gtest.h>

namespace tw::auto_import {
namespace {

FileAnalysis analysis(std::string id, std::int64_t modified_ms, float score) {
  FileAnalysis a;
  a.id = std::move(id);
  a.modified_ms = modified_ms;
  a.score = score;
  return a;
}

TEST(ScanCandidateOrder, FoundFilesNewestFirstStable) {
  // low is the newest at 9000 but its score of 0.44 keeps it out, while c stays with 0.45. b and d
  // tie at 3000 and keep their input order.
  const std::vector<FileAnalysis> files = {analysis("a", 1000, 0.5f), analysis("b", 3000, 0.9f),
                                           analysis("low", 9000, 0.44f), analysis("c", 2000, 0.45f),
                                           analysis("d", 3000, 0.6f)};
  std::vector<std::string> ids;
  for (const FileAnalysis* f : scan_candidate_order(files)) ids.push_back(f->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "c", "a"}));
}

TEST(SyllabusListOrder, NotOlderFirstThenCodes) {
  auto item = [](std::string id, bool older, std::optional<std::string> code) {
    SyllabusItem s;
    s.id = std::move(id);
    s.older = older;
    s.code = std::move(code);
    return s;
  };
  // 3 and 6 have no code and lead in input order, then BIO 101, BIO 1010 and MATH 200; 2 is older
  // and goes last.
  std::vector<SyllabusItem> items = {item("1", false, "MATH 200"), item("2", true, std::nullopt),
                                     item("3", false, std::nullopt), item("4", false, "BIO 101"),
                                     item("5", false, "BIO 1010"), item("6", false, std::nullopt)};
  syllabus_list_order(items);
  std::vector<std::string> ids;
  for (const auto& s : items) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "6", "4", "5", "1", "2"}));
}

TEST(FoundListOrder, NewestFirstLocalBeforeServiceOnTies) {
  struct Entry {
    std::int64_t found_ms;
    std::string source;
  };
  std::vector<Entry> entries = {{5, "desktop"}, {7, "desktop"}, {5, "service"}, {9, "service"}};
  found_list_order(entries, [](const Entry& e) { return e.found_ms; });
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(std::to_string(e.found_ms) + e.source);
  EXPECT_EQ(order, (std::vector<std::string>{"9service", "7desktop", "5desktop", "5service"}));
}

}  // namespace
}  // namespace tw::auto_import
