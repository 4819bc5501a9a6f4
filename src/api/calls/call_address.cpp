/*
 * Builds a WebSocket address from the service's base URL, a path and optional query values. The
 * base and the joined text are both parsed and their origins compared, so the check covers what
 * the path does to the whole address. The query is added only after that check passes.
 */
#include "api/calls/call_address.hpp"

#include <algorithm>

#include "core/encoding.hpp"
#include "url/url.hpp"

namespace tw::api::calls {
namespace {

bool keeps_to_path_characters(const std::string& ws_path) {
  return std::none_of(ws_path.begin(), ws_path.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    // A "#" would start a fragment and take the query appended later with it. Bytes from 0x80 up
    // pass.
    return b < 0x21 || b == 0x7f || b == '#';
  });
}

// Scheme, host and port as the URL parser reads them; none when it cannot.
std::optional<std::string> origin_of(const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  return parsed->scheme + "://" + parsed->host_and_port();
}

std::string socket_query(const CallSocketQuery& q) {
  std::vector<std::string> parts;
  if (!q.docs.empty()) {
    std::string docs = "docs=";
    for (std::size_t i = 0; i < q.docs.size(); ++i) docs += (i ? "," : "") + q.docs[i];
    parts.push_back(std::move(docs));
  }
  if (q.lesson_plan_id && !q.lesson_plan_id->empty()) parts.push_back("lessonPlanId=" + percent_encode(*q.lesson_plan_id));
  if (q.language && !q.language->empty()) parts.push_back("language=" + percent_encode(*q.language));
  if (q.resume) parts.push_back("resume=1");
  if (q.resume && q.slide) parts.push_back("slide=" + std::to_string(*q.slide));
  std::string query;
  // Docs a and b with resume and slide 3 give ?docs=a,b&resume=1&slide=3; no parts give an empty
  // query.
  for (std::size_t i = 0; i < parts.size(); ++i) query += (i ? "&" : "?") + parts[i];
  return query;
}

}  // namespace

Result<std::string> call_socket_address(const std::string& base_url, const std::string& ws_path,
                                        const CallSocketQuery& query) {
  std::string base = base_url;
  // Only four letters are replaced, so the "s" of https survives: https becomes wss, http becomes
  // ws.
  if (auto at = base.find("http"); at != std::string::npos) base.replace(at, 4, "ws");
  std::string joined = base + ws_path;
  auto origin = origin_of(base);
  if (!keeps_to_path_characters(ws_path) || !origin || origin_of(joined) != origin) return fail("invalid wsPath");
  return joined + socket_query(query);
}

}  // namespace tw::api::calls
