#pragma once
// The media commands against the fake study service, with the guest scope's database open.
#include "api/media/media_commands.hpp"
#include "support/command_fixture.hpp"

namespace tw::api::test_media {

using nlohmann::json;
using test::Reply;

inline const std::string kReadable404 = "err [not_found] no route (404)";
inline const json kNotFoundBody = {{"error", {{"code", "not_found"}, {"message", "no route"}}}};

class MediaTest : public test::ServiceCommandWithDatabaseTest {
 protected:
  MediaTest() : ServiceCommandWithDatabaseTest(media::media_commands()) {}
};

}  // namespace tw::api::test_media
