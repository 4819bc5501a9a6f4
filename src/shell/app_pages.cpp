/*
 * Looks up the path of the request's URI among the embedded assets and answers with a copy of the
 * bytes, or 404 with an empty body.
 */
#include "shell/app_pages.hpp"

#include "shell/assets.hpp"

namespace tw {

SchemeResponse handle_app_page_request(const SchemeRequest& request) {
  auto page = serve_app_asset(embedded_assets(), scheme_uri_path(request.uri));
  if (!page) return SchemeResponse{404, {}, std::vector<std::uint8_t>()};
  return SchemeResponse{200, {{"Content-Type", page->mime_type}}, std::vector<std::uint8_t>(page->body.begin(), page->body.end())};
}

void serve_app_page(SchemeRequest request, SchemeResponder respond) { respond(handle_app_page_request(request)); }

}  // namespace tw
