/*
 * Reads due times out of loosely typed JSON, builds review entries from progress rows and puts
 * entries in order. Values of the wrong type become 0 or an empty id instead of an error, so one
 * odd entry does not fail the sort. due_time_of_number is the shared conversion, used both when an
 * entry is built and when it is sorted.
 */
#include "api/planner/due_cards.hpp"

#include <cmath>
#include <algorithm>
#include <limits>
#include <vector>

#include "json/json.hpp"

namespace tw::planner {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t truncated(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double and kMax is not, so the test is against 2^63 itself. -2^63 is still
  // in range and goes on to the cast, whose behaviour is undefined for values outside the range.
  if (value >= 9223372036854775808.0) return kMax;
  if (value < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(value);
}

double number_or_zero(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

const std::string& card_id_of(const nlohmann::json& entry) {
  // The result is a reference, so a missing id needs an empty string that outlives the call.
  static const std::string none;
  if (!entry.is_object()) return none;
  auto it = entry.find("cardId");
  return it != entry.end() && it->is_string() ? it->get_ref<const std::string&>() : none;
}

}  // namespace

std::int64_t due_time_of_number(const nlohmann::json& number) {
  // Tested first, because is_number_integer is true for unsigned numbers as well.
  if (number.is_number_unsigned()) {
    auto u = number.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  if (number.is_number_float()) return truncated(number.get<double>());
  return 0;
}

std::int64_t due_time(const nlohmann::json& entry) {
  if (!entry.is_object()) return 0;
  auto it = entry.find("dueAt");
  return it == entry.end() ? 0 : due_time_of_number(*it);
}

std::optional<nlohmann::json> due_card_object(const db::DueCardRow& row) {
  // A row with an FSRS state gets an entry even when the three numbers are 0.
  if (!row.fsrs && row.due_at <= 0 && row.repetitions <= 0 && row.interval_days <= 0) return std::nullopt;
  static const nlohmann::json no_state = nlohmann::json::object();
  const nlohmann::json& fsrs = row.fsrs ? *row.fsrs : no_state;
  std::int64_t due = row.due_at;
  if (auto it = fsrs.find("due"); it != fsrs.end() && it->is_number()) due = due_time_of_number(*it);
  auto lapses = fsrs.find("lapses");
  return nlohmann::json{{"cardId", row.card_id},
                        {"setId", row.set_id},
                        {"moduleId", row.module_id},
                        {"dueAt", due},
                        {"stability", number_or_zero(fsrs, "stability")},
                        {"difficulty", number_or_zero(fsrs, "difficulty")},
                        {"lapses", lapses != fsrs.end() && lapses->is_number() ? due_time_of_number(*lapses) : 0}};
}

void sort_for_review(nlohmann::json& cards) {
  // Each entry's keys are read once; the entries are then moved into their places.
  struct Key {
    std::int64_t due;
    const std::string* card_id;
    std::size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(cards.size());
  // The keys point at the id strings inside cards, so the sort must be finished before the first
  // entry is moved out.
  for (std::size_t i = 0; i < cards.size(); ++i) keys.push_back({due_time(cards[i]), &card_id_of(cards[i]), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    // Entries (5, "b"), (5, "a") and (3, "c") come out as c, a, b.
    return a.due != b.due ? a.due < b.due : *a.card_id < *b.card_id;
  });
  auto sorted = nlohmann::json::array();
  sorted.get_ref<nlohmann::json::array_t&>().reserve(keys.size());
  for (const auto& key : keys) sorted.push_back(std::move(cards[key.at]));
  cards = std::move(sorted);
}

}  // namespace tw::planner
