#pragma once
// The `twraster` scheme: the main web view fetches a session's rendered raster as raw pixels,
// twraster://localhost/SESSION/PAGE/TAG[/X/Y/W/H][?quick], with its size and render time in headers.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/scheme.hpp"
#include "viewer/want.hpp"

namespace tw {

struct RasterRequest {
  std::uint32_t session = 0;
  viewer::Want want;
};

// Registered for the scheme: answers from a thread of the request's own (2 MiB stack), or 500 with
// the system's text when none can be started. Only the main web view is served, and of pages only the
// app's own: a request with another `Origin` is refused (403).
void serve_twraster_request(SchemeRequest request, SchemeResponder respond);

// Blocks up to the wait limit of the session.
SchemeResponse handle_twraster_request(bool is_main, const SchemeRequest& request);

// The path as given (no percent-decoding): 3 or 7 decimal segments; none when malformed, when the
// session or a tile number is beyond 32 bits, or when the tag sets a flag bit above the isolated-render
// bit.
std::optional<RasterRequest> parse_raster_request(std::string_view path, std::optional<std::string_view> query);
// Whether one "&"-separated item of the query is exactly "quick".
bool wants_quick(std::string_view query);
// The headers in order, "0" for the numbers of anything but a 200. The app's page origin is allowed
// to read the answer only when `to_app_page` (the request carried that Origin); no other ever is.
SchemeResponse raster_response(bool to_app_page, int status, std::vector<std::uint8_t> body, std::uint32_t width = 0,
                               std::uint32_t height = 0, std::uint32_t millis = 0);

}  // namespace tw
