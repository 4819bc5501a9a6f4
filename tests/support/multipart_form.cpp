/*
 * Splits a form upload's body into its parts and throws on the first departure from the expected
 * layout. parse_multipart takes the boundary from Content-Type and walks the body from delimiter
 * to delimiter, and parse_part divides each piece into header lines and content. The walk uses
 * views into the request's body, while the returned fields own copies.
 */
#include "support/multipart_form.hpp"

#include <stdexcept>
#include <string_view>

namespace tw::test {
namespace {

// The quoted value of `key="…"` in a Content-Disposition line.
std::optional<std::string> quoted_parameter(std::string_view line, std::string_view key) {
  // The leading "; " keeps a search for name from matching inside filename="a.pdf".
  std::string needle = "; " + std::string(key) + "=\"";
  auto at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  auto start = at + needle.size();
  auto end = line.find('"', start);
  if (end == std::string_view::npos) throw std::runtime_error("unclosed quoted parameter");
  return std::string(line.substr(start, end - start));
}

FormField parse_part(std::string_view part) {
  // Only the first blank line divides headers from content, so later ones stay in the content.
  auto blank = part.find("\r\n\r\n");
  if (blank == std::string_view::npos) throw std::runtime_error("part without its blank line");
  FormField field;
  std::string_view head = part.substr(0, blank);
  field.content = std::string(part.substr(blank + 4));
  while (!head.empty()) {
    auto end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    if (line.starts_with("Content-Disposition: form-data")) {
      auto name = quoted_parameter(line, "name");
      if (!name) throw std::runtime_error("part without a name");
      field.name = *name;
      field.filename = quoted_parameter(line, "filename");
    } else if (line.starts_with("Content-Type: ")) {
      field.content_type = std::string(line.substr(14));
    } else {
      throw std::runtime_error("unexpected part header: " + std::string(line));
    }
  }
  return field;
}

}  // namespace

std::vector<FormField> parse_multipart(const Recorded& request) {
  auto type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  if (!type.starts_with(prefix)) throw std::runtime_error("not a form: " + type);
  const std::string delimiter = "--" + type.substr(prefix.size());
  std::string_view body = request.body;
  // The opening delimiter has no line break before it, unlike those the loop searches for.
  if (!body.starts_with(delimiter + "\r\n")) throw std::runtime_error("body does not open with the boundary");
  body.remove_prefix(delimiter.size() + 2);
  std::vector<FormField> fields;
  // The line break before a delimiter belongs to the delimiter: content "a\r\n" arrives as
  // "a\r\n\r\n--X" and keeps its own ending.
  const std::string between = "\r\n" + delimiter;
  for (;;) {
    auto end = body.find(between);
    if (end == std::string_view::npos) throw std::runtime_error("missing closing delimiter");
    fields.push_back(parse_part(body.substr(0, end)));
    body.remove_prefix(end + between.size());
    // After a delimiter comes either "--" and the body's last line break, or a line break and
    // another part.
    if (body == "--\r\n") return fields;
    if (!body.starts_with("\r\n")) throw std::runtime_error("bad delimiter line");
    body.remove_prefix(2);
  }
}

}  // namespace tw::test
