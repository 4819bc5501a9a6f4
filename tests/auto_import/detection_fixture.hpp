#pragma once
// Two local courses with modules in the scope database (their concepts cached as fetched now, so no
// concepts request is made) and analysed files made up by the tests.
#include <string>

#include "auto_import/analysis.hpp"
#include "auto_import/course_profiles.hpp"
#include "db/kv.hpp"
#include "service_fixture.hpp"

namespace tw::auto_import::fixtures {

class DetectionFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    exec(R"sql(
      INSERT INTO courses (id, code, title, position) VALUES
        ('c1', 'BIO 101', 'Cell Biology', 0), ('c2', 'HIST 210', 'World History', 1);
      INSERT INTO modules (id, course_id, title, position) VALUES
        ('m1', 'c1', 'Cell Membrane Transport', 0), ('m2', 'c1', 'Cell Division', 1),
        ('h1', 'c2', 'Ancient Rome', 0), ('h2', 'c2', 'Medieval Europe', 1);
    )sql");
    Profiles cached{system_now_ms(), {{"c1", CachedConcepts{}}, {"c2", CachedConcepts{}}}};
    ASSERT_TRUE(db::kv_set(PROFILES_KEY, profiles_to_json(cached)));
  }

  // An analysed file; its fingerprint is made of `sha` repeated to 64 characters.
  static FileAnalysis analysed(const std::string& name, const std::string& text, const std::string& sha,
                               std::string ext = "pdf", std::uint32_t pages = 1, float score = 0) {
    FileAnalysis file;
    file.name = name;
    file.path = "/watched/" + name;
    file.ext = std::move(ext);
    file.text = text;
    file.sha256 = std::string(64, sha.at(0));
    file.size = 4096;
    file.pages = pages;
    file.score = score;
    return file;
  }
};

}  // namespace tw::auto_import::fixtures
