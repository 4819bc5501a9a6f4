// The generation streams (practice, games, notes, quiz, flashcards): each record name maps to one
// event whose payload copies members of the record's data.
#include <array>
#include <span>

#include "api/chat/stream_kinds.hpp"
#include "core/json_fields.hpp"

namespace tw::chat {
namespace {

enum class Part : std::uint8_t {
  Item,   // copies `first` and `second` (index and the item)
  Done,   // finishes; copies `first`
  Error,  // finishes; `error` as text, and `code` as text when `first` is "code"
};

// One line of a stream's table. `first` and `second` serve as the key read from the record's data
// and as the key written to the payload, so a member keeps its name on the way to the page.
struct RecordRoute {
  std::string_view record;
  std::string_view event;
  Part part;
  std::string_view first{};
  std::string_view second{};
};

// The member moved out of the record's value, which is not read again.
nlohmann::json take_member(nlohmann::json& data, std::string_view key) {
  // Data that is not an object and a missing key both give null, so the payload still has the
  // member.
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? nlohmann::json() : std::move(*it);
}

// Looks for the first route with the record's name. A name without a route falls through the loop:
// nothing is emitted and the stream is not marked finished.
void handle_routes(std::span<const RecordRoute> routes, net::StreamContext& stream, std::string_view event,
                   net::StreamRecord record) {
  for (const auto& route : routes) {
    if (route.record != event) continue;
    // Set before the listener test below, or a "done" record that nobody listens to would leave
    // the stream unfinished.
    if (route.part != Part::Item) stream.finished = true;
    if (!EventWindow::heard(route.event)) return;
    nlohmann::json value = net::record_json(stream, std::move(record));
    nlohmann::json payload{{"streamId", stream.stream_id}};
    if (route.part == Part::Error) {
      // Without an error text the payload says "error"; a route that asks for a code gets "" when
      // there is none.
      payload["error"] = take_json_string_field(value, "error").value_or("error");
      if (route.first == "code") payload["code"] = take_json_string_field(value, "code").value_or("");
    } else {
      payload[std::string(route.first)] = take_member(value, route.first);
      // A Done route leaves `second` empty, so one member is copied: "done" with {"set": X}
      // becomes practice-done with streamId and set.
      if (!route.second.empty()) payload[std::string(route.second)] = take_member(value, route.second);
    }
    stream.events.emit(route.event, std::move(payload));
    return;
  }
}

// The event of each table's "error" route is also the error event given to its kind in
// stream_kinds.hpp; change the two together.
constexpr std::array kPracticeRoutes{
    RecordRoute{"question", "practice-question", Part::Item, "index", "question"},
    RecordRoute{"done", "practice-done", Part::Done, "set"},
    RecordRoute{"error", "practice-error", Part::Error},
};
constexpr std::array kGamesRoutes{
    RecordRoute{"statement", "game-statement", Part::Item, "index", "statement"},
    RecordRoute{"pair", "game-pair", Part::Item, "index", "pair"},
    RecordRoute{"done", "game-done", Part::Done, "set"},
    RecordRoute{"error", "game-error", Part::Error},
};
// Used for both the general summary and the material notes. In the error route "code" is a switch
// that handle_routes compares, not a member for take_member.
constexpr std::array kNotesRoutes{
    RecordRoute{"point", "notes-point", Part::Item, "index", "point"},
    RecordRoute{"done", "notes-done", Part::Done, "notes"},
    RecordRoute{"error", "notes-error", Part::Error, "code"},
};
constexpr std::array kQuizRoutes{
    RecordRoute{"question", "quiz-question", Part::Item, "index", "question"},
    RecordRoute{"done", "quiz-done", Part::Done, "set"},
    RecordRoute{"error", "quiz-error", Part::Error},
};
// An image comes as an Item record of its own, with its own index, and leaves the stream open.
constexpr std::array kFlashcardsRoutes{
    RecordRoute{"card", "flashcards-card", Part::Item, "index", "card"},
    RecordRoute{"card-image", "flashcards-image", Part::Item, "index", "image"},
    RecordRoute{"done", "flashcards-done", Part::Done, "set"},
    RecordRoute{"error", "flashcards-error", Part::Error},
};

}  // namespace

// A stream kind takes a handler with just these three parameters, so each kind has a small
// function that brings in its table.
void handle_practice_event(net::StreamContext& s, std::string_view e, net::StreamRecord d) {
  handle_routes(kPracticeRoutes, s, e, std::move(d));
}
void handle_games_event(net::StreamContext& s, std::string_view e, net::StreamRecord d) {
  handle_routes(kGamesRoutes, s, e, std::move(d));
}
void handle_notes_event(net::StreamContext& s, std::string_view e, net::StreamRecord d) {
  handle_routes(kNotesRoutes, s, e, std::move(d));
}
void handle_quiz_event(net::StreamContext& s, std::string_view e, net::StreamRecord d) {
  handle_routes(kQuizRoutes, s, e, std::move(d));
}
void handle_flashcards_event(net::StreamContext& s, std::string_view e, net::StreamRecord d) {
  handle_routes(kFlashcardsRoutes, s, e, std::move(d));
}

}  // namespace tw::chat
