#pragma once
// A fresh data root with the guest scope open, the fake study service as base URL (its /storage/…
// routes stand for storage addresses) and a host that records events with their arrival times.
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "api/downloads/download_commands.hpp"
#include "core/encoding.hpp"
#include "core/globals.hpp"
#include "db/db_fixture.hpp"
#include "json/json.hpp"
#include "shell/headless_host.hpp"
#include "support/fake_service.hpp"
#include "support/file_route.hpp"
#include "support/private_credentials.hpp"

namespace tw::downloads::testing {

using db::testing::read_file;
using db::testing::write_file;
using test::FileRoute;
using test::Reply;
using test::serve_file;

// A file of ten shared-download parts: nine whole ones and one byte.
inline constexpr std::uint64_t kTenParts = 2'359'297;

inline constexpr const char* kNetwork =
    "[network] No internet connection. Please check your connection and try again.";

// "ok " and the reply's JSON, or "err " and the error text.
inline std::string outcome(const Result<nlohmann::json>& r) { return r ? "ok " + r->dump() : "err " + r.error(); }

struct TimedEvent {
  std::string name;
  nlohmann::json payload;
  std::chrono::steady_clock::time_point at;
};

class DownloadTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    test::use_private_credentials();
    DbTest::SetUp();
    open_guest();
    set_api_base_url(svc.base_url());
    host.set_event_listener([this](const RecordedEvent& e) {
      std::lock_guard lock(events_mutex);
      events.push_back({e.name, e.payload, std::chrono::steady_clock::now()});
    });
    set_host(&host);
  }
  void TearDown() override {
    set_host(nullptr);
    DbTest::TearDown();
  }

  Result<nlohmann::json> call(std::string_view name, const nlohmann::json& args) {
    for (const auto& d : download_commands())
      if (d.name == name) return d.json(Args{d.name, args});
    return fail("no command " + std::string(name));
  }

  // Runs the command twice at the same time; both must succeed with the same answer, which is returned.
  nlohmann::json same_answer_twice_at_once(std::string_view name, const nlohmann::json& args) {
    auto first = std::async(std::launch::async, [&] { return call(name, args); });
    auto second = std::async(std::launch::async, [&] { return call(name, args); });
    auto a = first.get(), b = second.get();
    EXPECT_TRUE(a) << (a ? "" : a.error());
    EXPECT_TRUE(b) << (b ? "" : b.error());
    if (!a || !b) return nullptr;
    EXPECT_EQ(*a, *b);
    return *a;
  }

  std::vector<TimedEvent> progress_events() {
    std::lock_guard lock(events_mutex);
    std::vector<TimedEvent> out;
    for (const auto& e : events)
      if (e.name == "file-download-progress") out.push_back(e);
    return out;
  }

  std::filesystem::path files() const { return root / "users" / "_guest" / "files"; }
  std::string storage_url(std::string_view name) const { return svc.base_url() + "/storage/" + std::string(name); }

  static std::string sha_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }
  // Bytes that differ from position to position, so a misplaced block shows.
  static std::string pattern_bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
  }

  test::FakeService svc;
  HeadlessHost host;
  std::mutex events_mutex;
  std::vector<TimedEvent> events;
};

}  // namespace tw::downloads::testing
