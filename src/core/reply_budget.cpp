#include "core/reply_budget.hpp"

#include <cstdint>

#include "core/freed_memory.hpp"
#include "core/shared_budget.hpp"

namespace tw {

// What every reply on its way holds; the replies waiting for room go in the order they came.
struct ReplyLedger : SharedBudget {
  ReplyLedger() : SharedBudget(kMaxAllRepliesBytes) {}
  std::uint64_t next_ticket = 0, first_waiting = 0;  // tickets below `first_waiting` have gone
};

namespace {

ReplyLedger& reply_ledger() {
  static auto* shared = new ReplyLedger;  // never destroyed: replies on their way may outlive main
  return *shared;
}

thread_local ReplyHolding* holding = nullptr;  // the command running on this thread, if any

}  // namespace

struct ReplyShare::Held {
  std::size_t bytes = 0;
  ~Held() {
    std::size_t given_back = bytes;
    set(0);
    freed_in_bulk(given_back);
  }
  void set(std::size_t now) {
    ReplyLedger& l = reply_ledger();
    l.update([&] {
      l.bytes = l.bytes - bytes + now;
      bytes = now;
    });
  }
};

void ReplyShare::resize(std::size_t bytes) {
  if (held_) held_->set(bytes);
}

ReplyShare take_reply_share(std::size_t bytes) {
  ReplyLedger& l = reply_ledger();
  bool holds_already = holding && !holding->shares_.empty();
  ReplyShare share;
  share.held_ = std::make_shared<ReplyShare::Held>();
  {
    std::unique_lock lock(l.mutex);
    if (!holds_already) {
      std::uint64_t ticket = l.next_ticket++;
      l.changed.wait(lock, [&] {
        return ticket == l.first_waiting && (l.bytes == 0 || l.bytes + bytes <= l.budget);
      });
      ++l.first_waiting;
    }
    l.bytes += bytes;
    share.held_->bytes = bytes;
  }
  l.changed.notify_all();
  if (holding) holding->shares_.push_back(share.held_);
  return share;
}

ReplyHolding::ReplyHolding() : outer_(holding) { holding = this; }

ReplyHolding::~ReplyHolding() { holding = outer_; }

std::shared_ptr<const void> reply_shares_here() {
  if (!holding || holding->shares_.empty()) return nullptr;
  auto kept = std::make_shared<std::vector<std::shared_ptr<const void>>>();
  kept->swap(holding->shares_);
  return kept;
}

std::size_t reply_bytes_held() {
  ReplyLedger& l = reply_ledger();
  std::lock_guard lock(l.mutex);
  return l.bytes;
}

void set_reply_budget_for_test(std::optional<std::size_t> bytes) {
  ReplyLedger& l = reply_ledger();
  l.update([&] { l.budget = bytes.value_or(kMaxAllRepliesBytes); });
}

}  // namespace tw
