// Reads large service replies while no single allocation may exceed a few megabytes (the test runs it
// under AddressSanitizer's max_allocation_size_mb): each reply that cannot be held must come back as
// an error, never end the process. Prints one line per reply.
#include <cstdio>
#include <string>
#include <vector>

#include "api/downloads/byte_fetch.hpp"
#include "core/globals.hpp"
#include "json/json.hpp"
#include "net/event_records.hpp"
#include "net/request.hpp"
#include "support/fake_service.hpp"

namespace {

// `count` pieces of about 1 MiB of `fill` (the first one starting with `first`), sent as chunks: the
// fake service never holds the whole body in one allocation.
std::vector<std::string> pieces(std::size_t count, const std::string& first, const std::string& fill) {
  std::string piece;
  while (piece.size() + fill.size() <= (std::size_t{1} << 20)) piece += fill;
  std::vector<std::string> out(count, piece);
  out.front().replace(0, first.size(), first);
  return out;
}

void print(const char* what, const tw::Result<std::string>& answer) {
  std::printf("%s: %s\n", what, answer ? ("read " + std::to_string(answer->size()) + " bytes").c_str() : answer.error().c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  tw::test::FakeService svc;
  tw::set_api_base_url(svc.base_url());

  svc.on("GET", "/big", tw::test::Reply::chunked(pieces(64, "", "x"), {}, "application/octet-stream"));
  print("fetch_bytes", tw::downloads::fetch_bytes(svc.base_url() + "/big"));

  // 4 MiB of empty objects: the text can be held, the parsed list (many times its size) cannot.
  auto objects = pieces(4, "[{}", ",{}");
  objects.push_back("]");
  svc.on("GET", "/objects", tw::test::Reply::chunked(objects));
  auto parsed = tw::net::api_request_json("GET", "/objects", nullptr, false);
  print("json", parsed ? tw::Result<std::string>(std::to_string(parsed->size())) : tw::fail(parsed.error()));

  // A list whose first element, an object of 560000 members, is whole when the text breaks: the value
  // half read must go without the list of its members (over 8 MB) the JSON library's destruction makes.
  std::string members = "[{";
  members.reserve(std::size_t{7} << 20);
  for (int i = 0; i < 560000; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  members += "}, x]";
  svc.on("GET", "/broken", tw::test::Reply::text(200, std::move(members), "application/json"));
  auto broken = tw::net::api_request_json("GET", "/broken", nullptr, false);
  print("broken json", broken ? tw::Result<std::string>("parsed") : tw::fail(broken.error()));

  // One stream record of nearly 16 MiB, fed as it arrives.
  tw::net::EventRecordSplitter splitter;
  tw::Status fed;
  for (const auto& piece : pieces(15, "data: ", "y"))
    if (fed = splitter.feed(piece, [](std::string_view, tw::net::StreamRecord) {}); !fed) break;
  print("stream", fed ? tw::Result<std::string>("whole") : tw::fail(fed.error()));
  return 0;
}
