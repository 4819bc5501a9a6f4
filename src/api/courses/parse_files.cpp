/*
 * Turns a list of file records into a JSON array of objects, storing each string under the key
 * that its field index has in kFields.
 */
#include "api/courses/parse_files.hpp"

#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw::api::courses {

nlohmann::json read_parse_files(json::In& in) {
  static constexpr json::Field kFields[] = {{"data"}, {"mime"}, {"filename"}};
  auto files = nlohmann::json::array();
  in.array([&] {
    auto file = nlohmann::json::object();
    in.record("struct ParseFile", kFields, true,
              [&](std::size_t i) { file[std::string(kFields[i].key)] = in.string(); });
    files.push_back(std::move(file));
  });
  return files;
}

}  // namespace tw::api::courses
