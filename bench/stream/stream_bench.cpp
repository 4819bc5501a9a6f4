// The event-stream reader's own stages, from memory: the line and record stage at three chunk sizes,
// chat tokens through their handler into a counting host, and one very long data line in 4 KiB chunks
// at two lengths (the time must grow with the length, not faster). No other code does this work, so
// each reports its own time.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "api/chat/stream_kinds.hpp"
#include "core/host.hpp"
#include "net/event_records.hpp"
#include "counting_host.hpp"

namespace {

using tw::net::EventRecordSplitter;

constexpr int kRecords = 20'000;

std::string token_body() {
  std::string body;
  for (int i = 0; i < kRecords; ++i) body += "event: token\ndata: {\"delta\":\"word " + std::to_string(i) + "\"}\n\n";
  return body;
}

// Feeds `body` in pieces of `chunk` bytes to `splitter`; answers the number of records handed on.
long split(EventRecordSplitter& splitter, std::string_view body, std::size_t chunk) {
  long records = 0;
  auto count = [&](std::string_view, tw::net::StreamRecord record) { records += static_cast<long>(!record.data().empty()); };
  for (std::size_t at = 0; at < body.size(); at += chunk) (void)splitter.feed(body.substr(at, chunk), count);
  (void)splitter.finish(count);
  return records;
}

void BM_RecordsFromChunks(benchmark::State& state) {
  std::string body = token_body();
  auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    EventRecordSplitter splitter;
    benchmark::DoNotOptimize(split(splitter, body, chunk));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RecordsFromChunks)->Arg(1)->Arg(64)->Arg(8192);

void BM_ChatTokensThroughHandler(benchmark::State& state) {
  bench::CountingHost host;
  tw::set_host(&host);
  tw::net::StreamContext stream{"stream-1", false, nlohmann::json::object(), 0};
  const std::string data = R"({"delta":"a few words"})";
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) tw::chat::handle_chat_event(stream, "token", tw::net::StreamRecord(data));
  tw::set_host(nullptr);
  state.SetItemsProcessed(static_cast<std::int64_t>(host.events.load()));
}
BENCHMARK(BM_ChatTokensThroughHandler);

// One stream that sends such records one after another: its buffers stay with it, so what is timed is
// the reading, not the system's handing out of fresh pages (which on some machines costs more than the
// reading itself once a buffer passes the allocator's mapping threshold).
void BM_LongDataLine(benchmark::State& state) {
  std::string body = "event: done\ndata: \"" + std::string(static_cast<std::size_t>(state.range(0)) << 20, 'x') + "\"\n\n";
  EventRecordSplitter splitter;
  for (auto _ : state) benchmark::DoNotOptimize(split(splitter, body, 4096));
  state.SetBytesProcessed(state.iterations() * static_cast<long>(body.size()));
}
BENCHMARK(BM_LongDataLine)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
