/*
 * Turns JSON text into typed values or a JSON tree by recursive descent over one byte position
 * that only moves forward. A caller passes a callback to read_text or read_value, which builds the
 * reader, runs the callback and converts a thrown ReadError into an error result. peek skips white
 * space and leaves the position on a value's first byte; the typed reads depend on that and move
 * past the value. Depth, member count and memory cost are charged as the reading goes, so an
 * oversized text is refused before its tree is complete.
 */
#include "core/json_read.hpp"

#include "core/allocation_failure.hpp"
#include "core/debug_quoted.hpp"
#include "core/json_footprint.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace tw::json {
namespace {

constexpr int kMaxDepth = 127;  // the 128th open bracket is refused

std::atomic<std::size_t> member_limit{kMaxJsonMembers};

// Thrown inside the reader only; the entry points turn it into the error text.
struct ReadError {
  std::string text;
};

std::string float_text(double d) {
  // Shortest digits that read back as the same value, never in exponent form, with a decimal point.
  char buf[400];
  // Fixed form is long for extreme values: the largest double has 309 digits before the point, and
  // the smallest needs over 320 places after it, so 400 characters hold any finite value with its
  // sign.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Length of a well-formed UTF-8 sequence starting at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  char32_t min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For C3 A9 that gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses a code point spelled with more bytes than it needs (C0 80 decodes to 0, below the
  // minimum 0x80), values past the Unicode range, and surrogates, which UTF-8 does not allow.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Empties a value from its leaves up. The JSON library destroys a large array or object by first
// allocating a list of its elements: a value half read when memory ran out must go without that.
void dismantle(nlohmann::json& value) {
  if (value.is_array()) {
    auto& elements = value.get_ref<nlohmann::json::array_t&>();
    while (!elements.empty()) {
      dismantle(elements.back());
      elements.pop_back();
    }
  } else if (value.is_object()) {
    auto& members = value.get_ref<nlohmann::json::object_t&>();
    while (!members.empty()) {
      dismantle(members.begin()->second);
      members.erase(members.begin());
    }
  }
}

}  // namespace

// The kind tells which member holds the value. Integers without a minus sign are Unsigned, even
// small ones, and negative ones Signed; fractions, exponents, negative zero and integers too wide
// for 64 bits are Float.
struct In::Number {
  enum { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

void set_json_member_limit_for_test(std::size_t limit) { member_limit.store(limit); }

// The fixed allowance rules up to 87381 bytes of text, as 87381 * 12 = 1048572 is still under
// 1048576; a text of 1000000 bytes may make values of 12000000 bytes.
std::size_t json_value_bound(std::size_t text_bytes) {
  return std::max(kJsonCostAlways, text_bytes * kMaxJsonCostPerByte);
}

In::In(std::string_view text, bool with_positions)
    : text_(text),
      member_limit_(member_limit.load()),
      cost_limit_(json_value_bound(text.size())),
      with_positions_(with_positions) {}

void In::fail_at(std::string message, std::size_t consumed) {
  if (with_positions_) {
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < consumed && k < text_.size(); ++k) {
      if (text_[k] == '\n') { ++line; column = 0; }
      else ++column;
    }
    message += fmt::format(" at line {} column {}", line, column);
  }
  throw ReadError{std::move(message)};
}

void In::fail(std::string message) { fail_at(std::move(message), pos_); }

// Errors found on a character not yet consumed count that character in the column.
void In::fail_peek(std::string message) { fail_at(std::move(message), std::min(pos_ + 1, text_.size())); }

void In::fail_unexpected(std::string_view found, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool In::skip_ws_peek(char& c) {
  while (pos_ < text_.size()) {
    c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    ++pos_;
  }
  return false;
}

void In::enter(std::size_t container_cost) {
  if (++depth_ > kMaxDepth) fail_peek("recursion limit exceeded");
  count_cost(container_cost);
}

void In::count_member(std::size_t cost) {
  if (++members_ > member_limit_) fail_peek(fmt::format("more than {} array elements and object members", member_limit_));
  count_cost(cost);
}

void In::count_cost(std::size_t cost) {
  // The sum never goes down, so values that are skipped or dropped by the caller still use up the
  // allowance.
  cost_ += cost;
  if (cost_ > cost_limit_) fail_peek(fmt::format("values of more than {} bytes from a text of {} bytes", cost_limit_, text_.size()));
}

Kind In::peek() {
  char c;
  if (!skip_ws_peek(c)) fail_peek("EOF while parsing a value");
  switch (c) {
    case 'n': return Kind::Null;
    case 't': case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
      fail_peek("expected value");
  }
}

void In::expect_ident(std::string_view rest) {
  ++pos_;  // the first letter was peeked
  // A wrong letter is consumed before the error, so the column counts it. What follows the word is
  // not looked at: in "nullx" the x is left for whatever reads next.
  for (char want : rest) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    char got = text_[pos_++];
    if (got != want) fail("expected ident");
  }
}

bool In::take_null() {
  if (peek() != Kind::Null) return false;
  expect_ident("ull");
  return true;
}

std::optional<std::string> In::string_or_null() {
  if (take_null()) return std::nullopt;
  return string();
}

// Starts on the opening quote and ends just past the closing one. A bad byte is consumed before
// its error is raised, so that the reported column includes it.
std::string In::read_string_body() {
  ++pos_;  // opening quote
  std::string out;
  auto hex4 = [&]() -> char32_t {
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= text_.size()) fail("EOF while parsing a string");
      char h = text_[pos_++];
      int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10
              : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
      if (d < 0) fail("invalid escape");
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  };
  for (;;) {
    // A run of plain ASCII, most of any text and all of a base64 payload, is copied in one piece.
    std::size_t run_end = pos_;
    while (run_end < text_.size()) {
      const auto r = static_cast<unsigned char>(text_[run_end]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run_end;
    }
    out.append(text_, pos_, run_end - pos_);
    pos_ = run_end;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') { ++pos_; return out; }
    if (c < 0x20) { ++pos_; fail("control character (\\u0000-\\u001F) found while parsing a string"); }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) fail("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              if (pos_ < text_.size()) ++pos_;
              fail("unexpected end of hex escape");
            }
            pos_ += 2;
            char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail("invalid escape");
      }
      continue;
    }
    std::size_t n = utf8_length(text_, pos_);
    if (n == 0) { ++pos_; fail("invalid unicode code point"); }
    out.append(text_.substr(pos_, n));
    pos_ += n;
  }
}

// Checks the JSON grammar first and converts afterwards, because from_chars by itself would take
// forms JSON forbids, such as 01. The caller must have peeked a minus sign or a digit.
In::Number In::read_number() {
  std::size_t start = pos_;
  bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto digit_at = [&](std::size_t k) { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; };
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  if (!digit_at(pos_)) fail_peek("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit_at(pos_)) fail_peek("invalid number");
  } else {
    while (digit_at(pos_)) ++pos_;
  }
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (!digit_at(pos_)) fail_peek("invalid number");
    while (digit_at(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (!digit_at(pos_)) fail_peek("invalid number");
    while (digit_at(pos_)) ++pos_;
  }
  std::string_view digits = text_.substr(start, pos_ - start);
  Number n{};
  if (!is_float) {
    // An integer too wide for its 64-bit type is not refused here but falls through to the double
    // conversion: 18446744073709551615 stays Unsigned, while 18446744073709551616 becomes a Float.
    if (!negative) {
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n.u);
      if (r.ec == std::errc()) { n.kind = Number::Unsigned; return n; }
    } else {
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n.i);
      if (r.ec == std::errc()) {
        // A negative zero has no integer form.
        if (n.i == 0) { n.kind = Number::Float; n.f = -0.0; return n; }
        n.kind = Number::Signed;
        return n;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    bool tiny = digits.find_first_of("eE") != std::string_view::npos &&
                digits.find("e-") != std::string_view::npos;
    if (!tiny && digits.find("E-") == std::string_view::npos) fail("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  if (std::isinf(d)) fail("number out of range");
  n.kind = Number::Float;
  n.f = d;
  return n;
}

// Expects the position to be on the value, as peek leaves it. Reading the scalar can itself fail,
// and then that syntax error is reported instead of the type mismatch: where a string is wanted,
// "trux" gives "expected ident".
std::string In::unexpected_scalar(Kind kind) {
  switch (kind) {
    case Kind::Null: expect_ident("ull"); return "null";
    case Kind::Bool: {
      bool v = text_[pos_] == 't';
      expect_ident(v ? "rue" : "alse");
      return v ? "boolean `true`" : "boolean `false`";
    }
    case Kind::String: return "string " + debug_quoted(read_string_body());
    case Kind::Number: {
      Number n = read_number();
      if (n.kind == Number::Unsigned) return fmt::format("integer `{}`", n.u);
      if (n.kind == Number::Signed) return fmt::format("integer `{}`", n.i);
      return fmt::format("floating point `{}`", float_text(n.f));
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

void In::fail_invalid_type_here(std::string_view expected) {
  // Scalars are read before the error so the position follows them; lists and maps are not entered.
  Kind k = peek();
  std::string found = unexpected_scalar(k);
  fail_unexpected(found, expected);
}

std::string In::string() {
  if (peek() != Kind::String) fail_invalid_type_here("a string");
  return read_string_body();
}

bool In::boolean() {
  if (peek() != Kind::Bool) fail_invalid_type_here("a boolean");
  bool v = text_[pos_] == 't';
  expect_ident(v ? "rue" : "alse");
  return v;
}

std::int64_t In::i64() {
  if (peek() != Kind::Number) fail_invalid_type_here("i64");
  Number n = read_number();
  if (n.kind == Number::Signed) return n.i;
  if (n.kind == Number::Unsigned) {
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail(fmt::format("invalid value: integer `{}`, expected i64", n.u));
    return static_cast<std::int64_t>(n.u);
  }
  fail_unexpected(fmt::format("floating point `{}`", float_text(n.f)), "i64");
}

std::uint64_t In::u64() {
  if (peek() != Kind::Number) fail_invalid_type_here("u64");
  Number n = read_number();
  if (n.kind == Number::Unsigned) return n.u;
  if (n.kind == Number::Signed) fail(fmt::format("invalid value: integer `{}`, expected u64", n.i));
  fail_unexpected(fmt::format("floating point `{}`", float_text(n.f)), "u64");
}

// Needs min <= 0 <= max: numbers without a minus sign arrive as Unsigned and are compared with max
// alone, and the cast of max would turn a negative one into a huge limit. For u8, 255 passes and
// 256 is refused as an invalid value.
std::int64_t In::bounded(std::int64_t min, std::int64_t max, std::string_view expected) {
  if (peek() != Kind::Number) fail_invalid_type_here(expected);
  Number n = read_number();
  if (n.kind == Number::Signed && n.i >= min && n.i <= max) return n.i;
  if (n.kind == Number::Unsigned && n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
  if (n.kind == Number::Unsigned) fail(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
  if (n.kind == Number::Signed) fail(fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
  fail_unexpected(fmt::format("floating point `{}`", float_text(n.f)), expected);
}

std::uint32_t In::u32() {
  return static_cast<std::uint32_t>(bounded(0, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::int32_t In::i32() {
  return static_cast<std::int32_t>(
      bounded(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32"));
}

std::uint8_t In::u8() { return static_cast<std::uint8_t>(bounded(0, std::numeric_limits<std::uint8_t>::max(), "u8")); }

double In::f64() {
  if (peek() != Kind::Number) fail_invalid_type_here("f64");
  Number n = read_number();
  if (n.kind == Number::Unsigned) return static_cast<double>(n.u);
  if (n.kind == Number::Signed) return static_cast<double>(n.i);
  return n.f;
}

// On true the reader stands before the element, with any comma consumed and the element already
// charged; on false the closing bracket is consumed. `first` must be true just for the first call,
// as it decides whether a comma is due.
bool In::next_array_element(bool first, const char* eof_text) {
  char c;
  if (!skip_ws_peek(c)) fail_peek(eof_text);
  if (c == ']') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (c != ',') fail_peek("expected `,` or `]`");
    ++pos_;
    if (!skip_ws_peek(c)) fail_peek("EOF while parsing a value");
    if (c == ']') fail_peek("trailing comma");
  }
  count_member(kJsonValueCost);
  return true;
}

// Overwrites `key` whole, so a caller may hand in a string it moved from on the round before. The
// member is charged after its key is read, since a key too long for the string's inline space
// costs a block of its own.
bool In::next_object_key(bool first, std::string& key) {
  char c;
  if (!skip_ws_peek(c)) fail_peek("EOF while parsing an object");
  if (c == '}') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (c != ',') fail_peek("expected `,` or `}`");
    ++pos_;
    if (!skip_ws_peek(c)) fail_peek("EOF while parsing a value");
    if (c == '}') fail_peek("trailing comma");
  }
  if (c != '"') fail_peek("key must be a string");
  key = read_string_body();
  if (!skip_ws_peek(c)) fail_peek("EOF while parsing an object");
  if (c != ':') fail_peek("expected `:`");
  // The position must stay right behind the colon: record steps back one byte from here to place
  // its duplicate field error.
  ++pos_;
  count_member(kJsonValueCost + kJsonMemberCost + json_text_cost(key.size()));
  return true;
}

void In::array(const std::function<void()>& element) {
  if (peek() != Kind::Array) fail_invalid_type_here("a sequence");
  enter(kJsonArrayCost);
  ++pos_;
  for (bool first = true; next_array_element(first, "EOF while parsing a list"); first = false) element();
  leave();
}

void In::map(const std::function<void(std::string)>& entry) {
  if (peek() != Kind::Object) fail_invalid_type_here("a map");
  enter(kJsonObjectCost);
  ++pos_;
  std::string key;
  for (bool first = true; next_object_key(first, key); first = false) entry(std::move(key));
  leave();
}

void In::record(std::string_view expected, std::span<const Field> fields, bool allow_array,
                const std::function<void(std::size_t)>& read_field, bool count_surplus) {
  Kind k = peek();
  if (k == Kind::Array && allow_array) {
    enter(kJsonArrayCost);
    ++pos_;
    std::size_t count = 0;
    for (bool first = true; count < fields.size(); first = false) {
      if (!next_array_element(first, "EOF while parsing a list")) {
        // The array ended early. That is accepted if the whole remaining tail is defaulted: with
        // three fields of which just the last is, two elements pass and one element gives "invalid
        // length 1".
        if (std::all_of(fields.begin() + count, fields.end(), [](const Field& f) { return f.defaulted_in_array; })) {
          leave();
          return;
        }
        fail(fmt::format("invalid length {}, expected {} with {} element{}", count, expected, fields.size(),
                         fields.size() == 1 ? "" : "s"));
      }
      read_field(count++);
    }
    char c;
    if (!skip_ws_peek(c)) fail_peek("EOF while parsing a list");
    if (c == ',' && count_surplus && !with_positions_) {
      // The surplus elements are read through only to count them: with two fields and an array of
      // five, the count starts at 2 and ends at 5.
      std::size_t length = count;
      for (; next_array_element(false, "EOF while parsing a list"); ++length) skip();
      fail(fmt::format("invalid length {}, expected fewer elements in array", length));
    }
    if (c == ',') {
      ++pos_;
      char d;
      if (skip_ws_peek(d) && d == ']') fail_peek("trailing comma");
      fail_peek("trailing characters");
    }
    if (c != ']') fail_peek("trailing characters");
    ++pos_;
    leave();
    return;
  }
  if (k != Kind::Object) fail_invalid_type_here(expected);
  enter(kJsonObjectCost);
  ++pos_;
  std::vector<bool> seen(fields.size(), false);
  std::string key;
  for (bool first = true; next_object_key(first, key); first = false) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key) ++i;
    // An unknown key's value is still read in full, so bad syntax inside it is an error and its
    // cost counts. Unknown keys are not tracked, and may repeat.
    if (i == fields.size()) {
      skip();
      continue;
    }
    if (seen[i]) {
      // Reported where the repeated key ends, before its colon.
      fail_at(fmt::format("duplicate field `{}`", key), pos_ - 1);
    }
    seen[i] = true;
    read_field(i);
  }
  leave();
  // Runs after the closing brace, so the error's position follows the whole object; optional
  // fields that were not seen never reach read_field.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && !fields[i].optional) fail(fmt::format("missing field `{}`", fields[i].key));
  }
}

nlohmann::json In::value() {
  switch (peek()) {
    case Kind::Null: expect_ident("ull"); return nullptr;
    case Kind::Bool: return boolean();
    case Kind::String: {
      std::string text = read_string_body();
      count_cost(sizeof(std::string) + json_text_cost(text.size()));
      return text;
    }
    case Kind::Number: {
      Number n = read_number();
      if (n.kind == Number::Unsigned) return n.u;
      if (n.kind == Number::Signed) return n.i;
      return n.f;
    }
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      // Nested containers recurse through this callback, with the depth bounded by enter(). On an
      // error each level empties its own partial container before passing the exception on, so
      // none is left for the library to tear down full.
      try {
        array([&] { out.push_back(value()); });
      } catch (...) {
        dismantle(out);
        throw;
      }
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      try {
        // The right side is evaluated first, so a value that fails leaves no member behind. A
        // repeated key replaces the earlier value: {"a":1,"a":2} gives a = 2.
        map([&](std::string key) { out[std::move(key)] = value(); });
      } catch (...) {
        dismantle(out);
        throw;
      }
      return out;
    }
  }
  return nullptr;
}

// Builds the value and throws it away, so skipped parts meet the same syntax, depth, count and
// cost rules as kept ones.
void In::skip() { (void)value(); }

void In::finish() {
  char c;
  if (skip_ws_peek(c)) fail_peek("trailing characters");
}

// A text from outside may ask for far more memory than its size: what cannot be had is an error.
Result<void> read_text(std::string_view text, const std::function<void(In&)>& read) {
  // `read` must consume one whole value: finish() refuses whatever it leaves. ReadError is private
  // to the reader and turns into an error result here; other exceptions are not caught by this
  // handler.
  return answer_allocation_failure([&]() -> Result<void> {
    try {
      In in(text);
      read(in);
      in.finish();
      return {};
    } catch (ReadError& e) {
      return fail(std::move(e.text));
    }
  });
}

Result<void> read_value(const nlohmann::json& value, const std::function<void(In&)>& read) {
  return answer_allocation_failure([&]() -> Result<void> {
    // Goes back through text so that both kinds of input meet the same checks; the cost limit
    // therefore follows the length of the dumped text. There is no finish() call, so what the
    // callback leaves unread is not reported.
    std::string text = value.dump();
    try {
      In in(text, false);
      read(in);
      return {};
    } catch (ReadError& e) {
      return fail(std::move(e.text));
    }
  });
}

Result<nlohmann::json> parse(std::string_view text) {
  nlohmann::json out;
  auto r = read_text(text, [&](In& in) { out = in.value(); });
  if (!r) return fail(std::move(r.error()));
  return out;
}

std::string_view body_or_null(std::string_view body) {
  // A body that is not blank comes back untrimmed, so error positions still count its leading
  // white space. The view then borrows from `body`, whose text has to outlive it.
  return trim_white_space(body).empty() ? std::string_view("null") : body;
}

}  // namespace tw::json
