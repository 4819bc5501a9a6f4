/*
 * Decides whether a text is exactly one well-formed JSON value, without building anything.
 * is_one_json_value walks a cursor forward once: helpers check scalars and member names, while a
 * stack of opening characters stands in for recursion, so nesting uses heap rather than call
 * stack. A helper that fails partway leaves the cursor where it stopped, so its refusal has to end
 * the whole check.
 */
#include "core/json_syntax.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tw {
namespace {

struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  // The end reads as '\0', which no caller accepts, so lookahead needs no separate end check.
  char peek() const { return done() ? '\0' : text[at]; }
  bool take(char c) {
    if (done() || text[at] != c) return false;
    ++at;
    return true;
  }
  bool take_word(std::string_view word) {
    if (!text.substr(at).starts_with(word)) return false;
    at += word.size();
    return true;
  }
  void skip_space() {
    while (!done() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  // One or more decimal digits.
  bool digits() {
    std::size_t from = at;
    while (peek() >= '0' && peek() <= '9') ++at;
    return at > from;
  }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u".
std::optional<std::uint32_t> code_unit(Cursor& c) {
  std::uint32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_digit(c.peek());
    if (digit < 0) return std::nullopt;
    ++c.at;
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return unit;
}

// An escape after its backslash; a high surrogate must be followed by a low one, and a low one never
// stands alone.
bool escape(Cursor& c) {
  char e = c.peek();
  // At the end of the text `e` is '\0' and the escape is refused, though the cursor has stepped
  // past the end.
  ++c.at;
  if (e != 'u') return e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't';
  auto unit = code_unit(c);
  if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
  if (*unit < 0xD800 || *unit > 0xDBFF) return true;
  if (!c.take_word("\\u")) return false;
  auto low = code_unit(c);
  return low && *low >= 0xDC00 && *low <= 0xDFFF;
}

// The rest of a string after its opening quote.
bool string_rest(Cursor& c) {
  while (!c.done()) {
    auto ch = static_cast<unsigned char>(c.text[c.at++]);
    if (ch == '"') return true;
    if (ch < 0x20) return false;
    if (ch == '\\' && !escape(c)) return false;
  }
  return false;
}

bool number(Cursor& c) {
  c.take('-');
  // A leading zero stands alone: of 01 just the 0 is taken, and the main loop then refuses the 1.
  if (!c.take('0') && !(c.peek() >= '1' && c.peek() <= '9' && c.digits())) return false;
  if (c.take('.') && !c.digits()) return false;
  if (c.take('e') || c.take('E')) {
    if (!c.take('+')) c.take('-');
    if (!c.digits()) return false;
  }
  return true;
}

bool scalar(Cursor& c) {
  if (c.take('"')) return string_rest(c);
  return c.take_word("true") || c.take_word("false") || c.take_word("null") || number(c);
}

// A member's name and its colon, white space around them allowed.
bool member_name(Cursor& c) {
  c.skip_space();
  if (!c.take('"') || !string_rest(c)) return false;
  c.skip_space();
  return c.take(':');
}

char closing(char opening) { return opening == '{' ? '}' : ']'; }

}  // namespace

bool is_one_json_value(std::string_view text) {
  Cursor c{text};
  std::vector<char> open;  // the containers the cursor is inside, by their opening character
  // True while a value must come next, false once one is complete and a comma, a closer or the end
  // is due. For {"a":[1]} it stays true until the 1 is read, then both closers pop the stack and
  // the end is accepted.
  bool value_due = true;
  for (;;) {
    c.skip_space();
    if (value_due) {
      if (c.take('{') || c.take('[')) {
        char kind = text[c.at - 1];
        c.skip_space();
        if (c.take(closing(kind))) {
          // An empty container is complete at once and is never pushed. After a comma value_due is
          // true again, so [1,] fails, as a closing bracket starts no value.
          value_due = false;
        } else {
          open.push_back(kind);
          if (kind == '{' && !member_name(c)) return false;
        }
        continue;
      }
      if (!scalar(c)) return false;
      value_due = false;
      continue;
    }
    if (open.empty()) return c.done();
    if (c.take(',')) {
      value_due = true;
      if (open.back() == '{' && !member_name(c)) return false;
      continue;
    }
    if (!c.take(closing(open.back()))) return false;
    open.pop_back();
  }
}

}  // namespace tw
