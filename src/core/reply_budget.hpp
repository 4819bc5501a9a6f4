#pragma once
// One budget for service replies on their way to the page, as the event budget (event_window.hpp) is
// for events: what the host holds for a reply from the moment its body has been read (the body and
// the values parsed from it, then the wire text the page is handed) until the host lets go of it.
// A request whose body has been read waits for room before the body is parsed, so many large replies
// at once are parsed one after another instead of all together. They wait in order; when nothing else
// is held, the first goes however large it is, so a reply past the budget still goes, alone. Work of a
// command that already holds a share never waits: it would wait on itself.
//
// Inside a dispatched command (ReplyHolding), a share stays held with the command's reply until the
// host lets go of that; elsewhere it is given back when its last copy goes. Wait only on a
// blocking-pool job, never on the host's loop.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

inline constexpr std::size_t kMaxAllRepliesBytes = std::size_t{128} << 20;

// A share of the budget; copies share it, and it is given back when the last of them goes.
class ReplyShare {
 public:
  ReplyShare() = default;  // holds nothing
  // What the reply holds now, counted in place of what it held before. Never waits.
  void resize(std::size_t bytes);

  struct Held;

 private:
  friend ReplyShare take_reply_share(std::size_t bytes);
  std::shared_ptr<Held> held_;
};

// Waits for room for `bytes` (see above), then takes them.
ReplyShare take_reply_share(std::size_t bytes);

// The dispatcher's side: while one lives on a thread (an asynchronous command's job), the shares taken
// there are kept with the command's reply.
class ReplyHolding {
 public:
  ReplyHolding();
  ~ReplyHolding();
  ReplyHolding(const ReplyHolding&) = delete;
  ReplyHolding& operator=(const ReplyHolding&) = delete;

 private:
  friend ReplyShare take_reply_share(std::size_t bytes);
  friend std::shared_ptr<const void> reply_shares_here();
  std::vector<std::shared_ptr<const void>> shares_;
  ReplyHolding* outer_;
};

// The shares the calling thread's command holds, handed to whoever keeps its reply (the host, until
// the page has it); empty outside a command.
std::shared_ptr<const void> reply_shares_here();

// What the budget counts now.
std::size_t reply_bytes_held();

// Test seam: another budget (none: kMaxAllRepliesBytes again).
void set_reply_budget_for_test(std::optional<std::size_t> bytes);

}  // namespace tw
