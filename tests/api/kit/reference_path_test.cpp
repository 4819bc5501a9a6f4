// The service paths of module references.
#include <gtest/gtest.h>

#include "api/kit/reference_path.hpp"

namespace tw::api {
namespace {

// Runs module ids and kinds through reference_kind_path. The id is percent-encoded, so a/b stays
// one segment as a%2Fb, and an empty id is accepted, while kinds match exactly, with no case
// folding or trimming.
TEST(ReferencePath, FiveKindsWithTheModuleIdEncoded) {
  struct Case {
    std::string module, kind, outcome;
  } cases[] = {
      {"m1", "glossary", "/modules/m1/glossary"},     {"a/b", "mindmap", "/modules/a%2Fb/mindmap"},
      {"", "glossary", "/modules//glossary"},         {"m", "practice", "/modules/m/practice"},
      {"m", "cheatsheet", "/modules/m/cheatsheet"},   {"m", "lessonplan", "/modules/m/lessonplan"},
      {"m", "Mindmap", "err invalid reference kind: Mindmap"},
      {"m", "", "err invalid reference kind: "},
      {"m", "glossary ", "err invalid reference kind: glossary "},
  };
  for (const auto& c : cases) {
    auto path = reference_kind_path(c.module, c.kind);
    // Path and error fold into one string, the err prefix marking a refusal.
    EXPECT_EQ(path ? *path : "err " + path.error(), c.outcome) << c.module << " " << c.kind;
  }
}

}  // namespace
}  // namespace tw::api
