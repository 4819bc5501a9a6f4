#pragma once
// Raster pixels posted to a web view's script wait here until that web view fetches them, once, from
// twbuf://localhost/<token>. WebKitGTK has no shared buffers: the token is the hand-over. Touched on
// the GTK main thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/scheme.hpp"

namespace tw {

inline constexpr const char* kParkedBufferScheme = "twbuf";

class ParkedBuffers {
 public:
  // Parks `bytes` for `webview` under a new random token; the reason when no token can be drawn.
  Result<std::string> park(std::string webview, std::vector<std::uint8_t> bytes);
  // Takes out what is parked under `token` for `webview`; none for an unknown token or another view.
  std::optional<std::vector<std::uint8_t>> take(std::string_view token, std::string_view webview);
  // What a page of `webview` never fetched goes when the page does.
  void drop_for(std::string_view webview);
  std::size_t count() const { return parked_.size(); }

 private:
  struct Parked {
    std::string webview;
    std::vector<std::uint8_t> bytes;
  };
  std::map<std::string, Parked, std::less<>> parked_;
};

// The answer to a twbuf request: the bytes once (200), 404 for anything else.
SchemeResponse parked_buffer_response(ParkedBuffers& buffers, const SchemeRequest& request);

// Script for the page's own world: fetches the token's bytes and fires `sharedbufferreceived` on the
// window, with `additionalData` (the parsed descriptor) and `getBuffer()` (the ArrayBuffer).
std::string raster_post_script(std::string_view token, std::string_view descriptor);

}  // namespace tw
