/*
 * Turns a raster URI into a wait for rendered pixels and the outcome of that wait into a scheme
 * response. Each request gets a thread of its own because the handler blocks in `raster_wait`. On
 * that thread the sender is checked before the URI is parsed, and only a well-formed request
 * reaches the wait. Refusals and errors are built by the same function as the pixels, so they
 * carry the same set of number headers.
 */
#include "shell/twraster.hpp"

#include <limits>
#include <memory>
#include <string>

#include "core/runtime.hpp"
#include "shell/local_origin.hpp"
#include "viewer/raster_wait.hpp"
#include "viewer/unsigned_decimal.hpp"

namespace tw {
namespace {

// A tag is the scale x 65536 with flag bits from the isolated-render bit up; the flags above it mean
// nothing yet.
constexpr std::uint64_t kReservedTagBits = ~(leafmill::kIsolatedRenderBit | (leafmill::kIsolatedRenderBit - 1));

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A failed wait and a failed render both become 500 with their text as the body; only a ready
// raster passes on its size and render time.
SchemeResponse answer(bool to_app_page, Result<viewer::RasterWaitOutcome> outcome) {
  if (!outcome) return raster_response(to_app_page, 500, text_bytes(outcome.error()));
  if (auto* ready = std::get_if<viewer::RasterReady>(&*outcome))
    return raster_response(to_app_page, 200, std::move(ready->pixels), ready->width, ready->height, ready->millis);
  if (auto* failed = std::get_if<viewer::RasterFailed>(&*outcome))
    return raster_response(to_app_page, 500, text_bytes(failed->message));
  if (auto* too_large = std::get_if<viewer::RasterTooLarge>(&*outcome))
    return raster_response(to_app_page, 413, text_bytes(too_large->message));
  // Whatever outcome is none of the three above ends as 410 with an empty body.
  return raster_response(to_app_page, 410, {});
}

bool from_app_page(const SchemeRequest& request) {
  return request_origin(request.header("Origin")) == RequestOrigin::AppPage;
}

// Keeps request and responder together, so that the thread and the failure path in
// `serve_twraster_request` can share them.
struct RequestJob {
  SchemeRequest request;
  SchemeResponder respond;
};

void run_request(RequestJob& job) {
  const bool is_main = job.request.webview == "main";
  SchemeResponse response;
  // An exception from the handler becomes a 500, so the web view still gets an answer. The origin
  // is worked out again because the handler's own result is lost.
  try {
    response = handle_twraster_request(is_main, job.request);
  } catch (const std::exception& e) {
    response = raster_response(from_app_page(job.request), 500, text_bytes(e.what()));
  }
  // Stands outside the try block: an exception from the responder must not lead to a second
  // answer.
  job.respond(std::move(response));
}

}  // namespace

bool wants_quick(std::string_view query) {
  for (std::size_t start = 0;;) {
    const auto end = query.find('&', start);
    // For the last item `end` is npos, and substr cuts the oversized length to what is left.
    // "a=1&quick" is tested as "a=1", then from position 4 as "quick".
    if (query.substr(start, end - start) == "quick") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// The numbers stand in URI order: session, page, tag, then optionally the tile's x, y, width and
// height. "/7/1/65536/" is split into 7, 1 and 65536, since slashes at both ends are dropped
// first.
std::optional<RasterRequest> parse_raster_request(std::string_view path, std::optional<std::string_view> query) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::uint64_t> numbers;
  for (std::size_t start = 0;;) {
    const auto end = path.find('/', start);
    auto number = viewer::unsigned_decimal(path.substr(start, end - start));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A tile comes with all four of its numbers or not at all.
  if (numbers.size() != 3 && numbers.size() != 7) return std::nullopt;
  // Ids and tile numbers are 32-bit: a larger one names nothing (cut, it would name another session).
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (numbers[0] > kMax32) return std::nullopt;
  // Starts at 3 because page and tag stay 64-bit and are checked by rules of their own below.
  for (std::size_t i = 3; i < numbers.size(); ++i)
    if (numbers[i] > kMax32) return std::nullopt;
  const std::uint64_t page = numbers[1], tag = numbers[2];
  // Page numbers start at 1. A reserved flag is refused instead of ignored, so a tag with an
  // unknown meaning is never rendered as if the flag were absent.
  if (page == 0 || tag == 0 || (tag & kReservedTagBits) != 0) return std::nullopt;
  std::optional<leafmill::TileRect> tile;
  if (numbers.size() == 7) {
    tile = leafmill::TileRect{static_cast<std::uint32_t>(numbers[3]), static_cast<std::uint32_t>(numbers[4]),
                              static_cast<std::uint32_t>(numbers[5]), static_cast<std::uint32_t>(numbers[6])};
    // An empty tile has no pixels to wait for.
    if (tile->width == 0 || tile->height == 0) return std::nullopt;
  }
  return RasterRequest{static_cast<std::uint32_t>(numbers[0]), viewer::make_want(page, tag, tile, false, query && wants_quick(*query))};
}

SchemeResponse raster_response(bool to_app_page, int status, std::vector<std::uint8_t> body, std::uint32_t width,
                               std::uint32_t height, std::uint32_t millis) {
  SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  // Tied to the sender, not the status, so the app's page can also read the text of an error.
  if (to_app_page) response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppPageOrigin));
  // Scripts on another origin than the scheme's see the x- headers only because they are exposed
  // here by name; a new one must be added to that list too.
  response.headers.insert(response.headers.end(), {{"Access-Control-Expose-Headers", "x-w, x-h, x-ms"},
                                                   {"Cache-Control", "no-store"},
                                                   {"x-w", std::to_string(width)},
                                                   {"x-h", std::to_string(height)},
                                                   {"x-ms", std::to_string(millis)}});
  response.body = std::move(body);
  return response;
}

SchemeResponse handle_twraster_request(bool is_main, const SchemeRequest& request) {
  const RequestOrigin sender = request_origin(request.header("Origin"));
  const bool to_app_page = sender == RequestOrigin::AppPage;
  // A sender that is neither foreign nor the app's page is still served, but without the header
  // that would let a page read the answer.
  if (!is_main || sender == RequestOrigin::Foreign) return raster_response(to_app_page, 403, {});
  auto parsed = parse_raster_request(scheme_uri_path(request.uri), scheme_uri_query(request.uri));
  if (!parsed) return raster_response(to_app_page, 400, {});
  return answer(to_app_page, viewer::raster_wait(parsed->session, parsed->want));
}

void serve_twraster_request(SchemeRequest request, SchemeResponder respond) {
  // Held by shared pointer because the responder is still needed here when the thread cannot be
  // started; moved into the thread's function, it would be gone.
  auto job = std::make_shared<RequestJob>(RequestJob{std::move(request), std::move(respond)});
  auto started = spawn_detached_thread([job] { run_request(*job); });
  // Answers on the calling thread. No thread has run the job in this case, so the responder is
  // still called just once.
  if (!started) job->respond(raster_response(from_app_page(job->request), 500, text_bytes(started.error())));
}

}  // namespace tw
