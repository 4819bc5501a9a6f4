// The direct upload of a decoded 64 MiB file to the loopback fake service (progress reader, events,
// stall watch, its own thread) against a bare libcurl PUT of the same buffer in the same run. The
// upload's events are counted: one per 64 KiB handed out and one at the end at most.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "api/documents/storage_upload.hpp"
#include "core/host.hpp"
#include "json/json.hpp"
#include "support/fake_service.hpp"
#include "counting_host.hpp"

namespace {

using tw::test::FakeService;
using tw::test::Reply;

constexpr std::size_t kBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxEvents = kBytes / 65'536 + 1;

const tw::documents::UploadData& upload_data() {
  static const auto data = [] {
    auto bytes = std::make_shared<std::vector<unsigned char>>(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) (*bytes)[i] = static_cast<unsigned char>((i * 131 + i / 7) & 0xff);
    return tw::documents::UploadData(std::move(bytes));
  }();
  return data;
}

FakeService& storage() {
  static auto* svc = [] {
    auto* s = new FakeService;
    s->on("PUT", "/storage/up", Reply::text(200, ""));
    return s;
  }();
  return *svc;
}

void BM_DirectUpload64MiB(benchmark::State& state) {
  bench::CountingHost host;
  tw::set_host(&host);
  const std::string url = storage().base_url() + "/storage/up";
  std::size_t most_events = 0;
  for (auto _ : state) {
    host.events = 0;
    auto sent = tw::documents::upload_document({url, "PUT", {{"Content-Type", "application/octet-stream"}}},
                                               upload_data(), std::nullopt);
    if (!sent) state.SkipWithError(sent.error().c_str());
    most_events = std::max(most_events, host.events.load());
    storage().clear_requests();
  }
  tw::set_host(nullptr);
  state.counters["events"] = static_cast<double>(most_events);
  if (most_events > kMaxEvents) state.SkipWithError("more progress events than one per 64 KiB and one at the end");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DirectUpload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct Cursor {
  const unsigned char* data;
  std::size_t left;
};

std::size_t read_cursor(char* into, std::size_t size, std::size_t count, void* user) {
  auto& c = *static_cast<Cursor*>(user);
  std::size_t n = std::min(size * count, c.left);
  std::memcpy(into, c.data, n);
  c.data += n;
  c.left -= n;
  return n;
}

// The reference: one libcurl PUT of the same buffer from a memory cursor, nothing else.
void ReferenceBareCurlPut64MiB(benchmark::State& state) {
  const std::string url = storage().base_url() + "/storage/up";
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (auto _ : state) {
    Cursor cursor{upload_data()->data(), kBytes};
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kBytes));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_cursor);
    curl_easy_setopt(easy, CURLOPT_READDATA, &cursor);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("bare PUT failed");
    storage().clear_requests();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(ReferenceBareCurlPut64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
