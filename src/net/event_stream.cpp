#include "net/event_stream.hpp"

#include <atomic>

#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "net/error_text.hpp"
#include "net/event_records.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"

namespace tw::net {
namespace {

std::string refusal_text(RefusalText form, std::uint16_t status, HttpResponse& response) {
  auto bytes = response.read_body();
  std::string body = bytes ? utf8_lossy(*bytes) : std::string();
  if (form == RefusalText::Structured) return api_error_text(status, body);
  return check_api_response(status, body).error();
}

// The request, with the one refresh and resend on 401; the reply's body still unread.
Result<HttpResponse> open_stream(const StreamKind& kind, const StreamStart& start) {
  auto base = api_base_url();
  if (!base) return fail(std::move(base.error()));
  std::string url = *base + start.path;
  auto response = post_event_stream(url, start.body, access_token());
  if (!response) return fail(network_error_text(response.error()));
  if (response->status() == 401 && refresh_session()) {
    auto again = post_event_stream(url, start.body, access_token());
    if (!again) return fail(network_error_text(again.error()));
    response = std::move(again);
  }
  if (!is_success(response->status())) return fail(refusal_text(kind.refusal, response->status(), *response));
  return std::move(*response);
}

// Reads the body record by record; fails with the read's own text (a break-off, silence past the
// time-out, a line that is not UTF-8), dropping the record being built. Before each read it waits for
// room, holding only the record it is building and the transfer's room for the next piece, which
// count in the budget of all senders; the piece read is counted with them, and before the piece is
// fed it waits for room for what feeding it may grow the record by (counted as it is let on, so
// readers let on together stay within the budget, while a reader waiting on the service counts
// nothing more); a finished record is counted with what handing it on may make, and handed on once
// there is room for that, so readers waiting for room hold no more than they have counted. Once the
// page has left it reads no more.
Status read_records(const StreamKind& kind, StreamContext& stream, HttpResponse& response) {
  EventRecordSplitter splitter;
  auto held = [&] { return response.held_bytes() + splitter.held_bytes(); };
  auto on_record = [&](std::string_view event, StreamRecord record) {
    std::size_t counted = held() + record.held_bytes() + handing_on_bytes(record.data().size());
    if (stream.events.hand_on(counted)) kind.handler(stream, event, std::move(record));
  };
  for (;;) {
    if (!stream.events.wait_for_room()) return {};
    auto chunk = response.read_chunk();
    if (!chunk) return fail(std::move(chunk.error().description));
    if (chunk->empty()) return splitter.finish(on_record);
    stream.events.hold(held() + chunk->size());
    if (!stream.events.wait_for_room(splitter.growth_by(chunk->size()))) return {};
    auto fed = splitter.feed(*chunk, on_record);
    stream.events.hold(held());
    if (!fed) return fed;
  }
}

std::atomic<std::size_t> streams_open{0};

// One of the streams open at once, while it is within kMaxOpenStreams.
struct OpenStream {
  bool counted = streams_open.fetch_add(1) < kMaxOpenStreams;
  ~OpenStream() { streams_open.fetch_sub(1); }
};

}  // namespace

Transport<HttpResponse> post_event_stream(std::string_view url, const nlohmann::json& body,
                                          const std::optional<std::string>& access_token) {
  if (auto secure = check_secure_url(url); !secure)
    return std::unexpected(TransportError{TransportError::Kind::Other, secure.error()});
  HttpRequest request{"POST", std::string(url), {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}},
                      body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::nullopt};
  if (access_token) request.headers.emplace_back("Authorization", "Bearer " + *access_token);
  request.timeout_per_read = true;
  return http_client_timed().send(request);
}

void read_event_stream(const StreamKind& kind, StreamStart start) {
  StreamContext stream{std::move(start.stream_id), false, std::move(start.args), start.started_at};
  OpenStream open;
  if (!open.counted) {
    stream.events.emit(kind.error_event, kind.failure(stream, kTooManyStreams));
    return;
  }
  // Every road ends at its first failure, so at most one error event leaves.
  auto read = [&]() -> Status {
    auto response = open_stream(kind, start);
    if (!response) return fail(std::move(response.error()));
    return read_records(kind, stream, *response);
  }();
  if (!read) {
    stream.events.emit(kind.error_event, kind.failure(stream, read.error()));
    return;
  }
  // A stream whose page has left ends here too; the window drops its cut-off.
  if (!stream.finished) stream.events.emit(kind.error_event, kind.cut_off(stream));
}

void spawn_event_stream(const StreamKind& kind, StreamStart start) {
  spawn_after_reply([&kind, start = std::move(start)]() mutable { read_event_stream(kind, std::move(start)); });
}

nlohmann::json stream_error_object(std::string_view text) {
  constexpr std::string_view kPrefix = "api_error:";
  if (text.starts_with(kPrefix)) {
    if (auto value = json::parse(text.substr(kPrefix.size()))) {
      const nlohmann::json& v = *value;
      auto member = [&](const char* key) { return v.is_object() && v.contains(key) ? v[key] : nlohmann::json(); };
      nlohmann::json error = member("message"), code = member("code"), status = member("status");
      bool plain_status = status.is_number_unsigned() || (status.is_number_integer() && status.get<std::int64_t>() >= 0);
      return {{"error", error.is_string() ? error : "error"},
              {"code", code.is_string() ? code : ""},
              {"status", plain_status ? status : nlohmann::json(0)},
              {"details", member("details")}};
    }
  }
  return {{"error", std::string(text)}, {"code", ""}, {"status", 0}};
}

nlohmann::json common_failure_payload(const StreamContext& stream, const std::string& text) {
  return {{"streamId", stream.stream_id}, {"error", text}};
}

nlohmann::json common_cut_off_payload(const StreamContext& stream) {
  return common_failure_payload(stream, kStreamCutOff);
}

nlohmann::json record_json(StreamContext& stream, StreamRecord record) {
  auto value = json::parse(record.data());
  stream.events.let_go(record.let_go());
  return value ? std::move(*value) : nlohmann::json();
}

std::size_t handing_on_bytes(std::size_t record_bytes) {
  return 2 * json::json_value_bound(record_bytes) + 6 * record_bytes;
}

}  // namespace tw::net
