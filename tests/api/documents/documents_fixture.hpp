#pragma once
// The document commands against the fake study service (its /storage/… routes stand for storage
// addresses), with the guest scope open and a host that records events: the download area's fixture,
// whose files folder and database the library jobs write to.
#include <string>
#include <vector>

#include "api/documents/document_commands.hpp"
#include "api/downloads/download_fixture.hpp"
#include "core/encoding.hpp"
#include "json/json.hpp"
#include "net/tokens.hpp"
#include "support/command_calls.hpp"

namespace tw::documents::testing {

using downloads::testing::kNetwork;
using downloads::testing::read_file;
using downloads::testing::write_file;
using nlohmann::json;
using test::Reply;

// Signed in as the holder of "tok-1".
class DocumentsTest : public downloads::testing::DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    ASSERT_TRUE(net::store_access_token("tok-1"));
  }

  // "ok " and the reply as compact JSON, or "err " and the error text.
  static std::string run(std::string_view name, const json& args = json::object()) {
    return test::call_text(document_commands(), name, args);
  }

  // The payloads of the upload-progress events so far.
  std::vector<json> upload_events() {
    std::lock_guard lock(events_mutex);
    std::vector<json> out;
    for (const auto& e : events)
      if (e.name == "upload-progress") out.push_back(e.payload);
    return out;
  }

  static std::string base64_of(const std::string& bytes) {
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
};

}  // namespace tw::documents::testing
