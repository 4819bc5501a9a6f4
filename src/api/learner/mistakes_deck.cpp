/*
 * Reads, filters and posts flashcards for a module's deck, and moves a deck found in the kv table
 * to the service. The move runs the other functions in turn: it reads the stored text, keeps the
 * usable cards, posts them in batches, and deletes the key after full success or when there is
 * nothing to send. Cards stay JSON objects from read_mistake_card to the request body, so the
 * shape built there is the shape sent. The table of locks per module id is the only state shared
 * between calls.
 */
#include "api/learner/mistakes_deck.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "api/kit/forms.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::learner {
namespace {

constexpr std::size_t kBatch = 50;

// Every field may be missing or null, in the array form too.
constexpr json::Field kCardFields[] = {
    {"front", true, true}, {"back", true, true}, {"concepts", true, true}, {"aiAnswer", true, true},
    {"questionItemId", true, true}};
constexpr json::Field kDeckFields[] = {{"name", true, true}, {"cards", true, true}};

struct LegacyDeck {
  std::string name;
  std::vector<nlohmann::json> cards;
};

LegacyDeck read_legacy_deck(json::In& in) {
  LegacyDeck deck;
  in.record("struct LegacyDeck", kDeckFields, true, [&](std::size_t i) {
    // Null is taken here for both fields, because read_mistake_cards goes straight to the array
    // and has no null test of its own.
    if (in.take_null()) return;
    if (i == 0) deck.name = in.string();
    else deck.cards = read_mistake_cards(in);
  });
  return deck;
}

// A reply without a usable count adds 0 instead of failing the post. A negative or fractional
// `added` gives 0 too, and 4294967297 keeps its low 32 bits and counts as 1.
std::uint32_t added_count(const nlohmann::json& reply) {
  if (!reply.is_object()) return 0;
  auto it = reply.find("added");
  if (it == reply.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return 0;
}

// One lock per module id for the moves of its deck; the two may otherwise both read the deck before
// either deletes it, and send it twice.
std::mutex& migration_lock(const std::string& module_id) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  // Held for the lookup only, so moves of different modules don't wait for each other's requests.
  // The returned reference outlives this lock because each mutex sits on the heap and entries are
  // never erased.
  std::lock_guard hold(table_lock);
  auto& lock = locks[module_id];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

}  // namespace

nlohmann::json read_mistake_card(json::In& in) {
  auto card = nlohmann::json::object();
  std::string front, back;
  in.record("struct MistakeCard", kCardFields, true, [&](std::size_t i) {
    if (in.take_null()) return;
    switch (i) {
      case 0: front = in.string(); break;
      case 1: back = in.string(); break;
      case 2: {
        auto concepts = nlohmann::json::array();
        in.array([&] { concepts.push_back(in.string()); });
        if (!concepts.empty()) card["concepts"] = std::move(concepts);
        break;
      }
      case 3:
        if (in.boolean()) card["aiAnswer"] = true;
        break;
      default: card["questionItemId"] = in.i64(); break;
    }
  });
  // Written after the read, so both keys exist as strings even when the input lacked them;
  // usable_cards relies on that, since at() and get_ref throw otherwise.
  card["front"] = std::move(front);
  card["back"] = std::move(back);
  return card;
}

std::vector<nlohmann::json> read_mistake_cards(json::In& in) {
  std::vector<nlohmann::json> cards;
  in.array([&] { cards.push_back(read_mistake_card(in)); });
  return cards;
}

// Trimming serves the test only; a kept card is copied with its text untouched.
std::vector<nlohmann::json> usable_cards(const std::vector<nlohmann::json>& cards) {
  std::vector<nlohmann::json> kept;
  for (const auto& card : cards) {
    auto filled = [&](const char* key) { return !trim_white_space(card.at(key).get_ref<const std::string&>()).empty(); };
    if (filled("front") && filled("back")) kept.push_back(card);
  }
  return kept;
}

std::string deck_name(std::string_view name) {
  auto trimmed = trim_white_space(name);
  return trimmed.empty() ? std::string("Mistakes") : std::string(trimmed);
}

Result<std::uint32_t> post_mistake_cards(const std::string& module_id, const std::string& name,
                                         const std::vector<nlohmann::json>& cards) {
  std::string path = "/modules/" + percent_encode(module_id) + "/flashcards/mistakes";
  std::uint32_t total = 0;
  // With 120 cards the batches start at 0, 50 and 100, and std::min ends the last one at 120. An
  // empty list sends nothing and answers 0.
  for (std::size_t start = 0; start < cards.size(); start += kBatch) {
    std::size_t end = std::min(cards.size(), start + kBatch);
    nlohmann::json body = {{"name", name},
                           {"cards", nlohmann::json(std::vector<nlohmann::json>(cards.begin() + start, cards.begin() + end))}};
    auto reply = api::run_form(api::Form::Json, {.method = "POST", .path = path, .body = &body});
    if (!reply) return fail(std::move(reply.error()));
    total += added_count(*reply);
  }
  return total;
}

void migrate_mistakes_deck(const std::string& module_id) {
  // Held until return, across the posts, so a second move of this module starts only once the key
  // has been deleted or kept.
  std::lock_guard one_at_a_time(migration_lock(module_id));
  std::string key = "mistakes_deck:" + module_id;
  auto stored = db::kv_get(key);
  if (!stored || !*stored) return;
  // Decks were kept as a record or as a bare list of cards; a list whose first element is a card reads
  // only as the latter, so trying both loses no readable deck.
  LegacyDeck deck;
  // The second attempt replaces the whole deck and leaves its name empty, which deck_name later
  // turns into "Mistakes".
  if (!json::read_text(**stored, [&](json::In& in) { deck = read_legacy_deck(in); }) &&
      !json::read_text(**stored, [&](json::In& in) { deck = {{}, read_mistake_cards(in)}; })) {
    (void)db::kv_delete(key);
    return;
  }
  auto cards = usable_cards(deck.cards);
  if (cards.empty()) {
    (void)db::kv_delete(key);
    return;
  }
  // The test is on success, not on the count: a total of 0 still deletes the local copy, an error
  // in any batch keeps it.
  if (post_mistake_cards(module_id, deck_name(deck.name), cards)) (void)db::kv_delete(key);
}

}  // namespace tw::learner
