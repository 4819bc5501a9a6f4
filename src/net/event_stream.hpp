#pragma once
// Server-sent-event streams of the study service: the request that opens one, and the reader that
// turns its body into records and the records into events. A stream kind is data: its record handler,
// its error event, how a refused status becomes text, and the payloads of a failure and a cut-off.
// The reader runs alone on a blocking-pool thread: it ends at the end of the body, at its first
// failure, after 30 s without a byte, or (without another event) once the page that started it has
// left; no list of streams is kept, only how many are open, and past kMaxOpenStreams a stream fails at
// once with kTooManyStreams. It keeps pace with the page: while too many of its events wait to
// be taken there, or the budget of all senders is spent (event_window.hpp, which counts the record it
// is reading too, and a finished record with what handing it on may make, before that is made, until
// the handler has read the record and let go of it), it
// stops reading the body (the time-out counts only while it reads), so a service
// that sends faster than the page takes, on one stream or on many, is slowed by the connection
// instead of filling memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_window.hpp"
#include "json/json.hpp"
#include "net/event_records.hpp"
#include "net/http_client.hpp"

namespace tw::net {

inline constexpr const char* kStreamCutOff = "[internal] The reply was cut off before it finished.";
// Streams read at once: each holds a thread, a connection and a record; one more is refused unsent.
inline constexpr std::size_t kMaxOpenStreams = 16;
inline constexpr const char* kTooManyStreams = "[internal] Too many replies are being streamed at once (16).";

// What a record handler knows of its stream.
struct StreamContext {
  std::string stream_id;
  bool finished = false;      // set by the handler on a "done" or "error" record; never cleared
  nlohmann::json args;        // the starting command's arguments, as read
  std::uint64_t started_at = 0;  // an opaque mark the starter chose (the local store's generation)
  // Every event of the stream leaves through here, its reader's own error events too. It belongs to
  // the page that started the stream: once that page has left, the stream is given up.
  EventWindow events{PageBound::Yes};
};

// A handler owns the record it is given: it reads it with record_json, which lets go of it before the
// handler builds an event, so a large record and its event are not held at once.
using RecordHandler = void (*)(StreamContext& stream, std::string_view event, StreamRecord record);
// The payload of the error event for a failure's text, and for a body that ended too early.
using FailurePayload = nlohmann::json (*)(const StreamContext& stream, const std::string& text);
using CutOffPayload = nlohmann::json (*)(const StreamContext& stream);

enum class RefusalText : std::uint8_t {
  Readable,    // check_api_response: "[code] message (status)"
  Structured,  // api_error_text: "api_error:{…}"
};

struct StreamKind {
  std::string_view error_event;
  RecordHandler handler = nullptr;
  RefusalText refusal = RefusalText::Readable;
  FailurePayload failure = nullptr;
  CutOffPayload cut_off = nullptr;
};

struct StreamStart {
  std::string stream_id;
  std::string path;  // beginning with "/", ids already encoded
  nlohmann::json body;
  nlohmann::json args;
  std::uint64_t started_at = 0;
};

// POSTs `body` to `url` with Content-Type application/json, Accept text/event-stream and the bearer
// token when there is one (no X-App-* headers), through the timed client; each read of the body waits
// at most the client's time-out. A URL that is not https (or http on this machine) is refused unsent.
Transport<HttpResponse> post_event_stream(std::string_view url, const nlohmann::json& body,
                                          const std::optional<std::string>& access_token);

// Runs one stream to its end on the calling thread; every outcome leaves as events.
void read_event_stream(const StreamKind& kind, StreamStart start);
// Runs it as a detached blocking-pool job, after the starting command's reply (spawn_after_reply).
void spawn_event_stream(const StreamKind& kind, StreamStart start);

// {error, code, status[, details]} from an error text, plain or "api_error:" with its JSON object.
nlohmann::json stream_error_object(std::string_view text);

// The common payloads: {streamId, error}.
nlohmann::json common_failure_payload(const StreamContext& stream, const std::string& text);
nlohmann::json common_cut_off_payload(const StreamContext& stream);

// A record's data as one JSON value (white space around it allowed); null when it is not JSON. The
// record is let go of once read, and the stream's window counts it no more.
nlohmann::json record_json(StreamContext& stream, StreamRecord record);

// What handing a record of `record_bytes` on may make beside the record itself, counted before it is
// made: the value parsed from its data, the payload made from that (a second value as large) and the
// payload's wire text, whose escapes may take six bytes for one of the record's.
std::size_t handing_on_bytes(std::size_t record_bytes);

}  // namespace tw::net
