// A 256 MiB storage file from the loopback fake service onto disk: download_to_file (streamed, with
// progress events) and the shared ranged download (parts of 256 KiB in runs, written at their offsets)
// against a bare libcurl loop that writes each piece to a file, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "api/downloads/download_file.hpp"
#include "api/downloads/shared_download.hpp"
#include "support/fake_service.hpp"
#include "support/file_route.hpp"

namespace {

namespace fs = std::filesystem;
using tw::test::FakeService;

constexpr std::size_t kBytes = std::size_t{256} << 20;

struct Storage {
  FakeService svc;
  fs::path dir;
  std::string url;
};

std::size_t write_piece(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// One libcurl GET of the file whose write callback puts each piece into `target`, nothing else.
bool bare_download(CURL* easy, const std::string& url, const fs::path& target) {
  std::FILE* file = std::fopen(target.c_str(), "wb");
  if (!file) return false;
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_piece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
  bool fetched = curl_easy_perform(easy) == CURLE_OK;
  return std::fclose(file) == 0 && fetched;
}

// The first 256 MiB written in a process pays for the kernel finding that much page cache (and the
// fake's first connection); one untimed download takes that out of whichever benchmark runs first.
void warm_up(const Storage& s) {
  CURL* easy = curl_easy_init();
  const fs::path target = s.dir / "warm-up.pdf";
  bare_download(easy, s.url, target);
  curl_easy_cleanup(easy);
  std::error_code ec;
  fs::remove(target, ec);
}

Storage& storage() {
  static auto* s = [] {
    auto* out = new Storage;
    std::string content(kBytes, '\0');
    for (std::size_t i = 0; i < kBytes; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    out->svc.on("GET", "/storage/big", tw::test::serve_file(std::make_shared<tw::test::FileRoute>(std::move(content))));
    out->url = out->svc.base_url() + "/storage/big";
    std::string pattern = (fs::temp_directory_path() / "tw-download-bench-XXXXXX").string();
    out->dir = mkdtemp(pattern.data());
    warm_up(*out);
    return out;
  }();
  return *s;
}

void finish(benchmark::State& state, const fs::path& file) {
  std::error_code ec;
  if (fs::file_size(file, ec) != kBytes) state.SkipWithError("the file on disk is not the whole download");
  fs::remove(file, ec);
  storage().svc.clear_requests();
}

void BM_DownloadToFile256MiB(benchmark::State& state) {
  const fs::path target = storage().dir / "streamed.pdf";
  for (auto _ : state) {
    auto reply = tw::downloads::fetch_storage(storage().url, std::chrono::seconds(600));
    if (!reply || !tw::downloads::download_to_file(*reply, target, "bench")) state.SkipWithError("download failed");
    finish(state, target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DownloadToFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SharedDownload256MiB(benchmark::State& state) {
  const fs::path target = storage().dir / "shared.pdf";
  for (auto _ : state) {
    if (!tw::downloads::download_shared_file(storage().url, target, kBytes, "bench", "\"v1\""))
      state.SkipWithError("shared download failed");
    finish(state, target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_SharedDownload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reference: the bare libcurl GET into a file.
void ReferenceBareCurlToFile256MiB(benchmark::State& state) {
  const fs::path target = storage().dir / "bare.pdf";
  CURL* easy = curl_easy_init();
  for (auto _ : state) {
    if (!bare_download(easy, storage().url, target)) state.SkipWithError("bare GET failed");
    finish(state, target);
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(ReferenceBareCurlToFile256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
