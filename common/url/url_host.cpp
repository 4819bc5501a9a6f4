/*
 * Turns the raw host text of a URL into its serialised form or a short reason for refusing it.
 * parse_url_host takes one of three ways: brackets mean IPv6, an opaque host is only checked and
 * encoded, and other text is percent-decoded and mapped by ICU. The IPv4 test looks at ICU's
 * result, so digits written as escapes or in full width count too. Addresses are parsed to
 * integers and printed afresh, which gives different spellings of one address the same text.
 */
#include "url/url_host.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tw {
namespace {

bool in_set(unsigned char c, PercentSet set) {
  // Encoded in each set, so UTF-8 goes out byte by byte. "%" itself is in Component alone; the
  // other sets leave existing escapes as they are.
  if (c < 0x20 || c > 0x7E) return true;
  auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case PercentSet::C0Control: return false;
    case PercentSet::Fragment: return any_of(" \"<>`");
    case PercentSet::Query: return any_of(" \"#<>");
    case PercentSet::SpecialQuery: return any_of(" \"#<>'");
    case PercentSet::Path: return any_of(" \"#<>?`{}");
    case PercentSet::Userinfo: return any_of(" \"#<>?^`{}/:;=@[\\]|");
    case PercentSet::Component: return any_of(" \"#<>?^`{}/:;=@[\\]|$%&+,");
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hex digits after it stays in the text, and forbidden_domain_char() counts
    // it as forbidden.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool forbidden_host_char(char c) {
  // The length is given because the text begins with a NUL, which would otherwise end it at once.
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

bool forbidden_domain_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// One IPv4 part: decimal, 0x-hex or 0-octal; nothing when it is no number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is no number, yet "0x" is one: no digits remain after the prefix and the value
  // is 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d = hex_value(c);
    // hex_value() also accepts a to f, so the radix test is what refuses "a" in decimal and "8" in
    // octal.
    if (d < 0 || d >= radix) return std::nullopt;
    // Anything past 2^32 is out of range whatever follows; saturate instead of overflowing.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  // Gives at least one part, so callers may use back(): "" yields one empty part, and "a." yields
  // "a" and an empty one.
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

UrlResult<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return url_fail("IPv6 address starts with a single colon");
    p += 2;
    // compress is the index of the first piece after the "::". piece moves on too, since the gap
    // stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return url_fail("IPv6 address too long");
    if (at(p) == ':') {
      if (compress) return url_fail("IPv6 address compressed twice");
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return url_fail("IPv4 part of IPv6 address is empty");
      // These digits were read as hex, so go back and read them as decimal.
      p -= length;
      // The dotted form fills two pieces, so piece 6 is the last place where it can start.
      if (piece > 6) return url_fail("IPv4 part of IPv6 address comes too late");
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return url_fail("invalid IPv4 part of IPv6 address");
        }
        if (at(p) < '0' || at(p) > '9') return url_fail("invalid IPv4 part of IPv6 address");
        while (at(p) >= '0' && at(p) <= '9') {
          int n = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = n;
          else if (ipv4_piece == 0) return url_fail("leading zero in IPv4 part of IPv6 address");
          else ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return url_fail("IPv4 part of IPv6 address out of range");
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return url_fail("IPv4 part of IPv6 address too short");
      break;
    }
    if (at(p) == ':') {
      ++p;
      // "1:" fails here, while in "1::" the second colon remains for the next round, which records
      // the gap.
      if (at(p) == -1) return url_fail("IPv6 address ends with a colon");
    } else if (at(p) != -1) {
      return url_fail("invalid character in IPv6 address");
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first, and zeros take their place. For
    // "1::2", piece is 3 and compress is 2, so a single swap exchanges a[7] and a[2].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return url_fail("IPv6 address too short");
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

UrlResult<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return url_fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return url_fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return url_fail("IPv4 part out of range");
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return url_fail("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// UTS #46 with the URL standard's flags: non-transitional, bidi and joiner checks, no hyphen, STD3 or
// DNS length rules.
UrlResult<std::string> domain_to_ascii(const std::string& domain) {
  // Opened on first use and kept for the life of the program. A failed opening is kept too, so
  // later calls fail in the same way.
  static UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &status);
  }();
  if (!idna) return url_fail("IDNA unavailable");
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt has room.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    // ICU reports faults of the name in info, apart from status. Those masked here are tolerated,
    // so "a..b" passes.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return url_fail("invalid domain");
    out.resize(static_cast<std::size_t>(n));
    // A name can vanish in the mapping, for instance a lone soft hyphen.
    if (out.empty()) return url_fail("empty host");
    return out;
  }
  return url_fail("invalid domain");
}

}  // namespace

void append_percent_encoded(std::string& out, unsigned char c, PercentSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += fmt::format("%{:02X}", c);
}

UrlResult<std::string> parse_url_host(std::string_view input, bool opaque) {
  // Tested before opaque, so IPv6 is parsed alike for special and other schemes.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return url_fail("unclosed IPv6 address");
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return url_fail(a.error());
    return serialize_ipv6(*a);
  }
  if (opaque) {
    std::string out;
    for (char c : input) {
      // Escapes are not decoded in an opaque host: "%41" stays "%41".
      if (forbidden_host_char(c)) return url_fail("forbidden host code point");
      append_percent_encoded(out, static_cast<unsigned char>(c), PercentSet::C0Control);
    }
    return out;
  }
  // The check below runs on decoded text, so an escape cannot bring in a delimiter: "a%2Fb"
  // becomes "a/b" and fails.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (forbidden_domain_char(c)) return url_fail("forbidden domain code point");
  if (!ends_in_number(*ascii)) return ascii;
  auto v4 = parse_ipv4(*ascii);
  if (!v4) return url_fail(v4.error());
  return serialize_ipv4(*v4);
}

}  // namespace tw
