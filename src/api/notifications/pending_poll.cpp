/*
 * Fetches the push messages that came after a stored cursor, presents them and then moves the
 * cursor on. The scope generation is taken before anything is read and checked again after the
 * request, so a change of user in between discards the answer. The loop repeats this and ignores
 * failures, as the next round asks again from whatever cursor is stored.
 */
#include "api/notifications/pending_poll.hpp"

#include <fmt/format.h>

#include <charconv>
#include <thread>
#include <vector>

#include "api/notifications/push_message.hpp"
#include "core/json_read.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"

namespace tw::api::notifications {
namespace {

struct PendingResult {
  std::vector<PushMessage> messages;
  std::int64_t cursor = 0;
};

Result<PendingResult> parse_pending_result(std::string_view body) {
  static constexpr json::Field kFields[] = {{"messages"}, {"cursor"}};
  PendingResult result;
  auto read = json::read_text(json::body_or_null(body), [&](json::In& in) {
    // `i` is the position in kFields, so the order of that array and the test below have to change
    // together.
    in.record("struct PendingResult", kFields, false, [&](std::size_t i) {
      if (i == 1) {
        result.cursor = in.i64();
        return;
      }
      result.messages.clear();
      in.array([&] { read_push_message(in, result.messages.emplace_back()); });
    });
  });
  if (!read) return fail(std::move(read.error()));
  return result;
}

// The stored text as a signed decimal ("+7", "-7", "7"); anything else counts as 0.
std::int64_t stored_cursor(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  // std::from_chars reads a leading minus but not a plus, so only the plus is removed. Digits
  // beyond the 64-bit range make it fail, which counts as 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

Result<std::uint64_t> poll_pending_notifications() {
  if (!net::refresh_token()) return 0;
  // A poll fetched for one user is never shown to the next one.
  std::uint64_t generation = db::scope_generation();
  auto stored = db::kv_get(kCursorKey);
  if (!stored) return fail(std::move(stored.error()));
  // Only a missing cursor makes a first poll. A stored text that cannot be read also asks from 0,
  // but its messages are presented.
  bool first_poll = !stored->has_value();
  std::int64_t cursor = first_poll ? 0 : stored_cursor(**stored);

  auto answer = net::api_send("GET", fmt::format("/notifications/pending?since={}", cursor), nullptr, true);
  if (!answer) return fail(std::move(answer.error()));
  auto body = net::check_api_response(answer->status, answer->body);
  if (!body) return fail(std::move(body.error()));
  auto pending = parse_pending_result(*body);
  if (!pending) return fail(std::move(pending.error()));
  if (db::scope_generation() != generation) return 0;

  std::uint64_t count = 0;
  for (const auto& message : pending->messages) {
    if (first_poll) {
      note_message_seen(message.id);
      continue;
    }
    present_push_message(message);
    ++count;
  }
  // The first poll stores its cursor even when it is 0; otherwise the next one would count as
  // first again and silence its messages too. Writing comes after presenting, so a failure in
  // between repeats messages and does not lose them.
  if (first_poll || pending->cursor != cursor) {
    auto stored_now = db::kv_set_if_scope(kCursorKey, std::to_string(pending->cursor), generation);
    if (!stored_now) return fail(std::move(stored_now.error()));
  }
  return count;
}

void notification_poll_loop(const std::function<bool(std::chrono::seconds)>& pause) {
  // The poll comes before the pause, so the first one runs at once and a `pause` that answers
  // false still allows one.
  do {
    (void)poll_pending_notifications();
  } while (pause(kPollPeriod));
}

void notification_poll_loop() {
  notification_poll_loop([](std::chrono::seconds period) {
    std::this_thread::sleep_for(period);
    return true;
  });
}

}  // namespace tw::api::notifications
