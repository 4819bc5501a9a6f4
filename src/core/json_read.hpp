#pragma once
// The one strict JSON reader for everything that comes from outside: service replies, stored JSON and
// command arguments. It reads by pulling values in order, so typed records are checked while the text
// is read and every error names where reading stopped: the message, then " at line L column C". A
// text holding too many values, or one whose values cannot all be had in memory ("out of memory"),
// is refused.
// Values that were already parsed (command arguments) are read through the same code without
// positions.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::json {

// The most array elements and object members one text may hold, together: each becomes a value in
// memory (tens of bytes for an empty object), so a reply of 64 MiB could otherwise ask for gigabytes.
// More are refused with "more than N array elements and object members".
inline constexpr std::size_t kMaxJsonMembers = std::size_t{4} << 20;

// What the values made from one text may take in memory (counted as core/json_footprint.hpp counts
// them), for each byte of the text: "{}," is three bytes but becomes a slot, a value and its
// container, tens of bytes, so a reply of a few megabytes of empty objects would otherwise ask for
// dozens of times its size. Any text may make kJsonCostAlways, however short. More is refused with
// "values of more than N bytes from a text of M bytes".
inline constexpr std::size_t kMaxJsonCostPerByte = 12;
inline constexpr std::size_t kJsonCostAlways = std::size_t{1} << 20;
// The most the values read from a text of `text_bytes` bytes may take.
std::size_t json_value_bound(std::size_t text_bytes);

// Test seam: the bound of the readers made afterwards (kMaxJsonMembers until set).
void set_json_member_limit_for_test(std::size_t limit);

enum class Kind { Null, Bool, Number, String, Array, Object };

// One field of a typed record, in declared order.
struct Field {
  std::string_view key;
  bool optional = false;  // a missing key leaves the field at its default
  // In the array form too: the array may end before this field, which then keeps its default (a record
  // whose every field has a default).
  bool defaulted_in_array = false;
};

class In {
 public:
  explicit In(std::string_view text, bool with_positions = true);

  Kind peek();  // kind of the next value; does not consume it
  bool take_null();  // consumes a null and answers true; anything else is left unread

  std::string string();
  std::optional<std::string> string_or_null();  // a null reads as no text
  std::int64_t i64();
  std::uint64_t u64();
  std::uint32_t u32();
  std::int32_t i32();
  std::uint8_t u8();
  double f64();
  bool boolean();
  nlohmann::json value();  // any value, kept whole
  void skip();

  // A list: calls `element` once per element with this reader positioned on it.
  void array(const std::function<void()>& element);
  // A map with arbitrary keys: calls `entry(key)` with this reader positioned on the value.
  void map(const std::function<void(std::string key)>& entry);
  // A record named `expected` (e.g. "struct ApiUser"): as an object by key (unknown keys skipped, a
  // repeated field refused, the first missing required field in declared order refused), or, when
  // `allow_array`, as an array of exactly its fields in declared order. `read_field(i)` reads field i.
  // With `count_surplus`, an array form longer than the record, read from a parsed value, is refused
  // as "invalid length N, expected fewer elements in array" (N the array's length); from text it stays
  // "trailing characters".
  void record(std::string_view expected, std::span<const Field> fields, bool allow_array,
              const std::function<void(std::size_t)>& read_field, bool count_surplus = false);

  // After the last value: only white space may follow ("trailing characters").
  void finish();

  // Errors for the caller's own checks, positioned where reading stands now.
  [[noreturn]] void fail_invalid_type_here(std::string_view expected);
  [[noreturn]] void fail(std::string message);

 private:
  struct Number;
  std::int64_t bounded(std::int64_t min, std::int64_t max, std::string_view expected);
  [[noreturn]] void fail_at(std::string message, std::size_t consumed);
  [[noreturn]] void fail_peek(std::string message);
  [[noreturn]] void fail_unexpected(std::string_view found, std::string_view expected);
  bool skip_ws_peek(char& c);
  void expect_ident(std::string_view rest);
  std::string read_string_body();
  Number read_number();
  std::string unexpected_scalar(Kind kind);
  void enter(std::size_t container_cost);
  void leave() { --depth_; }
  void count_member(std::size_t cost);
  void count_cost(std::size_t cost);
  bool next_array_element(bool first, const char* eof_text);
  bool next_object_key(bool first, std::string& key);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t members_ = 0, member_limit_;
  std::size_t cost_ = 0, cost_limit_;  // what the values read so far take, and the most they may
  bool with_positions_;
};

// Runs `read` over `text` and checks nothing but white space follows. Reader errors become the
// error text.
Result<void> read_text(std::string_view text, const std::function<void(In&)>& read);

// Reads an already parsed value (no positions in the errors).
Result<void> read_value(const nlohmann::json& value, const std::function<void(In&)>& read);

// A service body as the typed readers take it: blank (empty or white space only) reads as the text
// null, which a record reader then refuses as the wrong kind.
std::string_view body_or_null(std::string_view body);

// Parses any JSON text into a value.
Result<nlohmann::json> parse(std::string_view text);

}  // namespace tw::json
