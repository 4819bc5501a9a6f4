#pragma once
// The event-stream kinds of the generation, assignment, writer and chat streams: each kind's record
// handler turns the records of its stream into interface events carrying the stream's `streamId`.
#include <string>
#include <string_view>

#include "net/event_stream.hpp"

namespace tw::chat {

void handle_practice_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);
void handle_games_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);
void handle_notes_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);
void handle_quiz_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);
void handle_flashcards_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);
void handle_writer_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);
void handle_assignment_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);
void handle_chat_event(net::StreamContext& stream, std::string_view event, net::StreamRecord record);

// The failure and cut-off payloads of the assignment and chat streams.
nlohmann::json assignment_failure_payload(const net::StreamContext& stream, const std::string& text);
nlohmann::json assignment_cut_off_payload(const net::StreamContext& stream);
nlohmann::json chat_failure_payload(const net::StreamContext& stream, const std::string& text);

constexpr net::StreamKind common_kind(std::string_view error_event, net::RecordHandler handler) {
  return {error_event, handler, net::RefusalText::Readable, &net::common_failure_payload,
          &net::common_cut_off_payload};
}

inline constexpr net::StreamKind kPracticeStream = common_kind("practice-error", &handle_practice_event);
inline constexpr net::StreamKind kGamesStream = common_kind("game-error", &handle_games_event);
inline constexpr net::StreamKind kNotesStream = common_kind("notes-error", &handle_notes_event);
inline constexpr net::StreamKind kQuizStream = common_kind("quiz-error", &handle_quiz_event);
inline constexpr net::StreamKind kFlashcardsStream = common_kind("flashcards-error", &handle_flashcards_event);
inline constexpr net::StreamKind kWriterStream = common_kind("writer-error", &handle_writer_event);
inline constexpr net::StreamKind kAssignmentStream{"assignment-stream", &handle_assignment_event,
                                                   net::RefusalText::Structured, &assignment_failure_payload,
                                                   &assignment_cut_off_payload};
// Its context's arguments hold `conversationId` and `message`; a "done" record stores the exchange.
inline constexpr net::StreamKind kChatStream{"chat-error", &handle_chat_event, net::RefusalText::Structured,
                                             &chat_failure_payload, &net::common_cut_off_payload};

}  // namespace tw::chat
