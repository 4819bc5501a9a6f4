/*
 * Sends one GET through the shared HTTP client and reduces the response to a status and a body of
 * limited length; a failed send or body read comes back as its description.
 */
#include "shell/update_http.hpp"

#include "net/http_client.hpp"

namespace tw {

Result<UpdateHttpAnswer> update_http_get(const std::string& url, const std::string& accept, std::size_t max_body) {
  net::HttpRequest request{"GET", url, {{"Accept", accept}}, std::nullopt, std::nullopt};
  auto response = net::http_client().send(request);
  if (!response) return fail(response.error().description);
  UpdateHttpAnswer answer;
  answer.status = response->status();
  auto body = response->read_body(max_body);
  if (!body) return fail(body.error().description);
  answer.body = std::move(*body);
  return answer;
}

}  // namespace tw
