/*
 * Turns a URL string into a Url and back, using a state machine that reads one byte at a time.
 * parse_url trims the input and hands it to a Parser, whose run() passes each byte to the handler
 * of the current state; the handler fills url_ and picks the next state. Handlers share buffer_,
 * the text gathered for the current part, and may step p_ back so that the next state reads the
 * same byte again. A Parser keeps its state after a run, so it serves one input. serialize() joins
 * the stored fields, which are already encoded.
 */
#include "url/url.hpp"

#include <fmt/format.h>

#include "url/url_host.hpp"

namespace tw {
namespace {

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

// Bytes reach the handlers as 0 to 255, so -1 cannot be mistaken for one, not even for a NUL in
// the input.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Encoded dots count as dots, in either case of the hex digit, so "/a/%2E%2e/b" becomes "/b" just
// as "/a/../b" does.
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }
// The pair must be the whole text or be followed by a delimiter: "C:/x" and "C|" pass, "C:x" does
// not.
bool starts_with_drive_letter(std::string_view s) {
  return s.size() >= 2 && windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || std::string_view("/\\?#").find(s[2]) != std::string_view::npos);
}

// Removes the input's leading and trailing C0 controls and spaces, and every tab and newline.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

std::string serialize(const Url& u, bool with_fragment) {
  std::string out = u.scheme + ":";
  if (u.host) {
    out += "//";
    if (!u.username.empty() || !u.password.empty()) {
      out += u.username;
      if (!u.password.empty()) out += ":" + u.password;
      out += "@";
    }
    out += u.host_and_port();
  } else if (!u.opaque_path && u.path.size() > 1 && u.path[0].empty()) {
    out += "/.";
  }
  out += u.pathname();
  if (u.query) out += "?" + *u.query;
  if (with_fragment && u.fragment) out += "#" + *u.fragment;
  return out;
}

class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  UrlResult<Url> run() {
    // The end of input is a step of its own, with kEof, in which states flush buffer_. The exit
    // test follows the step, so a handler that steps p_ back at the end keeps the loop going and
    // the next state gets kEof too.
    for (;; ++p_) {
      int c = p_ < static_cast<long>(in_.size()) ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p_)]) : kEof;
      auto step = handle(c);
      if (!step) return url_fail("invalid URL: " + step.error());
      if (p_ >= static_cast<long>(in_.size())) break;
    }
    return std::move(url_);
  }

 private:
  std::string_view rest() const {
    // On the last step p_ + 1 lies beyond the size, where substr would throw, hence the range
    // check.
    std::size_t from = static_cast<std::size_t>(p_ + 1);
    return from <= in_.size() ? std::string_view(in_).substr(from) : std::string_view();
  }
  std::string_view from_here() const {
    std::size_t from = static_cast<std::size_t>(p_);
    return from <= in_.size() ? std::string_view(in_).substr(from) : std::string_view();
  }
  bool special() const { return url_.special(); }
  bool slash(int c) const { return c == '/' || (special() && c == '\\'); }
  void to(State s, bool reconsume = false) {
    state_ = s;
    // run() advances p_ after each step, so one step back makes the new state read the same byte.
    if (reconsume) --p_;
  }

  UrlStatus handle(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer_ += lower(c);
          to(State::Scheme);
        } else {
          to(State::NoScheme, true);
        }
        return {};
      case State::Scheme: return scheme(c);
      case State::NoScheme: return no_scheme(c);
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && rest().starts_with('/')) {
          to(State::SpecialAuthorityIgnoreSlashes);
          ++p_;
        } else {
          to(State::Relative, true);
        }
        return {};
      case State::PathOrAuthority:
        if (c == '/') to(State::Authority);
        else to(State::Path, true);
        return {};
      case State::Relative: relative(c); return {};
      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          to(State::SpecialAuthorityIgnoreSlashes);
        } else if (c == '/') {
          to(State::Authority);
        } else {
          copy_authority_from_base();
          to(State::Path, true);
        }
        return {};
      case State::SpecialAuthoritySlashes:
        if (c == '/' && rest().starts_with('/')) {
          to(State::SpecialAuthorityIgnoreSlashes);
          ++p_;
        } else {
          to(State::SpecialAuthorityIgnoreSlashes, true);
        }
        return {};
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') to(State::Authority, true);
        return {};
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: file(c); return {};
      case State::FileSlash: file_slash(c); return {};
      case State::FileHost: return file_host(c);
      case State::PathStart: path_start(c); return {};
      case State::Path: path(c); return {};
      case State::OpaquePath: opaque_path(c); return {};
      case State::Query: query(c); return {};
      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment, static_cast<unsigned char>(c), PercentSet::Fragment);
        return {};
    }
    return {};
  }

  UrlStatus scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += lower(c);
      return {};
    }
    if (c != ':') {
      // There was no scheme after all, as in "a/b", so the input is read again from its start. p_
      // becomes -1 because run() adds one before the next byte.
      buffer_.clear();
      to(State::NoScheme);
      p_ = -1;
      return {};
    }
    // Stored before the tests below, since special() reads it.
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      to(State::File);
    } else if (special() && base_ && base_->scheme == url_.scheme) {
      to(State::SpecialRelativeOrAuthority);
    } else if (special()) {
      to(State::SpecialAuthoritySlashes);
    } else if (rest().starts_with('/')) {
      to(State::PathOrAuthority);
      ++p_;
    } else {
      // Neither special nor followed by a slash, as in "mailto:x", so the rest is one text without
      // segments. opaque_path() dereferences this value and relies on it being set here.
      url_.opaque_path = "";
      to(State::OpaquePath);
    }
    return {};
  }

  UrlStatus no_scheme(int c) {
    // An opaque base has no segments to resolve against and accepts a fragment alone: "#f" on
    // "mailto:x" gives "mailto:x#f", while "y" fails.
    if (!base_ || (base_->opaque_path && c != '#')) return url_fail("relative URL without a base");
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      url_.fragment = "";
      to(State::Fragment);
    } else {
      to(base_->scheme != "file" ? State::Relative : State::File, true);
    }
    return {};
  }

  // Needs a base; the states that call this are entered only after base_ was found to be set.
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Starts the query or fragment state for "?" or "#"; answers whether `c` was one of them.
  bool start_query_or_fragment(int c) {
    if (c == '?') {
      url_.query = "";
      to(State::Query);
      return true;
    }
    if (c == '#') {
      url_.fragment = "";
      to(State::Fragment);
      return true;
    }
    return false;
  }

  void relative(int c) {
    // Comes first, because slash() accepts a backslash only once the scheme is known to be
    // special.
    url_.scheme = base_->scheme;
    if (slash(c)) {
      to(State::RelativeSlash);
      return;
    }
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    // Empty input keeps the base's path and query, "#f" keeps both as well, and "?q" replaces the
    // query. Anything else drops the query and the last segment, so "c" against "/a/b?q" gives
    // "/a/c".
    if (start_query_or_fragment(c) || c == kEof) return;
    url_.query.reset();
    shorten_path(url_);
    to(State::Path, true);
  }

  UrlStatus authority(int c) {
    if (c == '@') {
      // The previous "@" turned out to belong to the credentials, since the last one ends them:
      // "u:p@x@h" gives username u, password p%40x and host h.
      if (at_sign_seen_) buffer_ = "%40" + buffer_;
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // Only the first colon divides the two fields. The flag outlives the call, so a later
        // colon is encoded into the password.
        if (b == ':' && !password_seen_) {
          password_seen_ = true;
          continue;
        }
        append_percent_encoded(password_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                               PercentSet::Userinfo);
      }
      buffer_.clear();
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      if (at_sign_seen_ && buffer_.empty()) return url_fail("credentials without a host");
      p_ -= static_cast<long>(buffer_.size()) + 1;
      buffer_.clear();
      to(State::Host);
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  UrlStatus set_host_from_buffer() {
    // Non-special schemes get the opaque form, without IDNA or IPv4 handling.
    auto h = parse_url_host(buffer_, !special());
    if (!h) return url_fail(h.error());
    url_.host = std::move(*h);
    buffer_.clear();
    return {};
  }

  UrlStatus host(int c) {
    // Colons inside brackets belong to an IPv6 address and do not start a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return url_fail("missing host");
      if (auto s = set_host_from_buffer(); !s) return s;
      to(State::Port);
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
      // Leaves the delimiter for path_start(), which has to tell a path from a query or fragment.
      --p_;
      if (special() && buffer_.empty()) return url_fail("missing host");
      if (auto s = set_host_from_buffer(); !s) return s;
      to(State::PathStart);
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  UrlStatus port(int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
      return {};
    }
    if (!(c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'))) return url_fail("invalid port");
    if (!buffer_.empty()) {
      unsigned long value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<unsigned long>(d - '0');
        // Checked after each digit, so value cannot overflow however long the text is. Leading
        // zeros do no harm: "00080" is 80.
        if (value > 65535) return url_fail("port out of range");
      }
      auto port = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme) == port) url_.port.reset();
      else url_.port = port;
      buffer_.clear();
    }
    to(State::PathStart, true);
    return {};
  }

  void file(int c) {
    url_.scheme = "file";
    url_.host = "";
    if (c == '/' || c == '\\') {
      to(State::FileSlash);
    } else if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (start_query_or_fragment(c) || c == kEof) return;
      url_.query.reset();
      if (!starts_with_drive_letter(from_here())) shorten_path(url_);
      else url_.path.clear();
      to(State::Path, true);
    } else {
      to(State::Path, true);
    }
  }

  void file_slash(int c) {
    if (c == '/' || c == '\\') {
      to(State::FileHost);
      return;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_drive_letter(from_here()) && !base_->path.empty() && normalized_drive_letter(base_->path[0]))
        url_.path.push_back(base_->path[0]);
    }
    to(State::Path, true);
  }

  UrlStatus file_host(int c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return {};
    }
    --p_;
    if (windows_drive_letter(buffer_)) {
      // The drive letter stays in the buffer and becomes the first path segment.
      to(State::Path);
    } else if (buffer_.empty()) {
      url_.host = "";
      to(State::PathStart);
    } else {
      if (auto s = set_host_from_buffer(); !s) return s;
      if (url_.host == "localhost") url_.host = "";
      to(State::PathStart);
    }
    return {};
  }

  void path_start(int c) {
    if (special()) {
      to(State::Path, c != '/' && c != '\\');
    } else if (start_query_or_fragment(c)) {
    } else if (c != kEof) {
      to(State::Path, c != '/');
    }
  }

  void path(int c) {
    if (!(c == kEof || slash(c) || c == '?' || c == '#')) {
      append_percent_encoded(buffer_, static_cast<unsigned char>(c), PercentSet::Path);
      return;
    }
    // buffer_ is already encoded here, but the encoder lets "%" through, so "%2e" arrives intact.
    if (double_dot(buffer_)) {
      shorten_path(url_);
      // A dot segment at the very end leaves an empty segment, which prints as a trailing slash:
      // "/a/b/.." becomes "/a/".
      if (!slash(c)) url_.path.emplace_back();
    } else if (single_dot(buffer_)) {
      if (!slash(c)) url_.path.emplace_back();
    } else {
      // Only a first segment can be a drive. "C|" is stored as "C:", the form that shorten_path()
      // keeps.
      if (url_.scheme == "file" && url_.path.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    start_query_or_fragment(c);
  }

  void opaque_path(int c) {
    if (start_query_or_fragment(c) || c == kEof) return;
    // Spaces and quotes stay; control bytes and non-ASCII bytes are encoded.
    append_percent_encoded(*url_.opaque_path, static_cast<unsigned char>(c), PercentSet::C0Control);
  }

  void query(int c) {
    if (c != '#' && c != kEof) {
      buffer_ += static_cast<char>(c);
      return;
    }
    // start_query_or_fragment() set url_.query before this state began, so it can be dereferenced.
    // An apostrophe becomes %27 in special schemes and stays in others.
    for (char b : buffer_)
      append_percent_encoded(*url_.query, static_cast<unsigned char>(b),
                             special() ? PercentSet::SpecialQuery : PercentSet::Query);
    buffer_.clear();
    start_query_or_fragment(c);
  }

  std::string in_;
  // Not owned, may be null, and must outlive run().
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Emptied at the end of each part, except when file_host() hands a drive letter on to path().
  std::string buffer_;
  // Signed, since stepping back from the first byte gives -1.
  long p_ = 0;
  bool at_sign_seen_ = false;
  bool password_seen_ = false;
  bool inside_brackets_ = false;
};

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// An absent result equals no number, so port() keeps whatever port a non-special URL gives.
std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }
std::string Url::href() const { return serialize(*this, true); }
std::string Url::href_without_fragment() const { return serialize(*this, false); }
std::string Url::protocol() const { return scheme + ":"; }
std::string Url::hostname() const { return host.value_or(""); }
std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }
std::string Url::host_and_port() const { return port ? hostname() + ":" + port_text() : hostname(); }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::origin() const {
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
    return scheme + "://" + host_and_port();
  return "null";
}

UrlResult<Url> parse_url(std::string_view input, const Url* base) { return Parser(preprocess(input), base).run(); }

}  // namespace tw
