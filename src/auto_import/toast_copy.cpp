/*
 * Holds the process-wide notification texts and fills in their placeholders. A mutex guards the
 * one slot, and readers get their own copy, so a later set_toast_copy does not alter texts already
 * fetched.
 */
#include "auto_import/toast_copy.hpp"

#include <mutex>

namespace tw::auto_import {
namespace {

struct ToastCopySlot {
  std::mutex lock;
  std::optional<Copy> copy;
};

ToastCopySlot& toast_copy_slot() {
  static ToastCopySlot slot;
  return slot;
}

// Searching resumes after each placeholder in the source text, so inserted values are not searched
// again in the same pass. For "Found {{count}} new", the match at 6 copies "Found ", appends the
// value and continues at 15.
std::string replace_every(std::string text, std::string_view placeholder, std::string_view value) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(placeholder, at);
    out.append(text, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) return out;
    out.append(value);
    at = found + placeholder.size();
  }
}

}  // namespace

Copy builtin_toast_copy() {
  return {"Found a file for {{course}}", "\u201c{{name}}\u201d looks like {{module}}. Open Tarnwell to add it.",
          "Found {{count}} new course files", "Open Tarnwell to review and add them."};
}

void set_toast_copy(Copy copy) {
  auto& slot = toast_copy_slot();
  const std::lock_guard guard(slot.lock);
  slot.copy = std::move(copy);
}

Copy current_toast_copy() {
  auto& slot = toast_copy_slot();
  const std::lock_guard guard(slot.lock);
  // An unset slot, not an empty text, selects the built-in texts; given texts that are empty are
  // used as they are.
  return slot.copy ? *slot.copy : builtin_toast_copy();
}

std::string fill_toast_template(std::size_t count, std::string_view text, const Found& first) {
  std::string out = replace_every(std::string(text), "{{name}}", first.name);
  out = replace_every(std::move(out), "{{course}}", first.courseLabel);
  out = replace_every(std::move(out), "{{module}}", first.moduleTitle);
  return replace_every(std::move(out), "{{count}}", std::to_string(count));
}

}  // namespace tw::auto_import
