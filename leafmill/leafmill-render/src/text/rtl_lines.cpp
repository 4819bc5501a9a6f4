/*
 * Detects right-to-left text in a line, puts misplaced blanks back by their base letters, and
 * reorders a line by a reduced form of the Unicode bidirectional algorithm. A line is a vector of
 * positions into KeptItems, which the repair and the reordering rewrite in place. The reordering
 * turns items and spaces into entries, settles their kinds, gives them levels, reverses runs by
 * level and reads order and space flags back. Letter totals decide the line's direction, and a tie
 * counts as left-to-right.
 */
#include "rtl_lines.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace leafmill::text::detail {

namespace {

constexpr std::size_t kMarkSkip = 8;
constexpr std::size_t kWindowSteps = 9;
constexpr std::size_t kContextSteps = 8;

bool rtl_dominant(const KeptItems& kept, const std::vector<std::size_t>& order) {
  std::uint64_t ltr = 0;
  std::uint64_t rtl = 0;
  for (const std::size_t p : order) {
    ltr += kept.traits[p].ltr_letters;
    rtl += kept.traits[p].rtl_letters;
  }
  return ltr < rtl;
}

// Direction class of the first item, walking from `from` by `step` over at most eight positions,
// whose class is not neutral; `at_edge` when the line's edge comes first, `all_neutral` when
// eight neutral items come in a row.
int context_class(const KeptItems& kept, const std::vector<std::size_t>& order, long from,
                  long step, int at_edge, int all_neutral) {
  for (std::size_t k = 0; k < kContextSteps; ++k, from += step) {
    if (from < 0 || from >= static_cast<long>(order.size())) return at_edge;
    const int cls = kept.traits[order[static_cast<std::size_t>(from)]].direction_class;
    if (cls != 2) return cls;
  }
  return all_neutral;
}

// The base letter after the blank at kept position t, past at most eight marks; none when there
// is no such item.
std::optional<std::size_t> base_after_blank(const KeptItems& kept, std::size_t t) {
  std::size_t b = t + 1;
  for (std::size_t skipped = 0; b < kept.size() && kept.traits[b].marks_only; ++b, ++skipped) {
    // Eight marks are passed; a ninth gives up.
    if (skipped == kMarkSkip) return std::nullopt;
  }
  if (b >= kept.size()) return std::nullopt;
  return b;
}

// Class 1 stands for right-to-left. A neutral base needs class 1 on its left too, while the right
// side must give 1 for any base that gets that far. Eight neutral items in a row fail on either
// side, since they yield 2 or 0.
bool window_reads_rtl(const KeptItems& kept, const std::vector<std::size_t>& order, std::size_t b,
                      std::size_t an, std::size_t ek, bool dominant) {
  const TextTraits& base = kept.traits[b];
  if (!base.only_rtl_alnum || (!kept.texts[b].empty() && base.blank)) return false;
  // An edge or an undecided context counts as the line's own direction.
  const int line_class = dominant ? 1 : 0;
  if (base.direction_class == 2) {
    if (context_class(kept, order, static_cast<long>(an) - 1, -1, line_class, 2) != 1) return false;
  } else if (base.direction_class == 1 && !dominant) {
    return false;
  }
  return context_class(kept, order, static_cast<long>(ek) + 1, 1, line_class, 0) == 1;
}

// Sorts by position the stretch around w that holds items after blank t up to its base b. With t =
// 5 and b = 8, the order 3 8 6 5 7 gives an = 1 and ek = 4 and becomes 3 5 6 7 8.
void repair_at(const KeptItems& kept, std::vector<std::size_t>& order, std::size_t w,
               bool dominant) {
  const std::size_t t = order[w];
  if (kept.texts[t].empty() || !kept.traits[t].blank) return;
  const auto base = base_after_blank(kept, t);
  if (!base) return;
  const std::size_t b = *base;
  auto in_window = [&](std::size_t i) { return order[i] > t && order[i] <= b; };
  std::size_t an = w;
  for (std::size_t k = 0; k < kWindowSteps && an > 0 && in_window(an - 1); ++k) --an;
  std::size_t ek = w;
  for (std::size_t k = 0; k < kWindowSteps && ek + 1 < order.size() && in_window(ek + 1); ++k) ++ek;
  if (an == w || std::find(order.begin() + an, order.begin() + ek + 1, b) == order.begin() + ek + 1) {
    return;
  }
  const Box& blank = kept.boxes[t];
  const Box& letter = kept.boxes[b];
  const float width = blank.x1 - blank.x0;
  // At least half the blank must lie over the letter: a blank from 10 to 14 needs a letter that
  // starts by 10 and ends at 12 or later. The negated test also turns away a NaN edge of the
  // blank.
  if (!(blank.x0 >= letter.x0 && width > 0 &&
        min_ignoring_nan(letter.x1, blank.x1) - blank.x0 >= 0.5f * width)) {
    return;
  }
  if (an > 0 && !(blank.x0 >= kept.boxes[order[an - 1]].x1)) return;
  if (!window_reads_rtl(kept, order, b, an, ek, dominant)) return;
  std::sort(order.begin() + an, order.begin() + ek + 1);
}

// Each pass reads what the earlier ones wrote, so their order matters. All must run before
// resolve_neutrals, which would leave no neutral terminator for a number to claim. A separator
// entry holds position 0 without meaning that item, so its traits must not be looked up.
void resolve_weak_types(const KeptItems& kept, std::vector<BidiEntry>& e, BidiKind paragraph) {
  auto text_of = [&](const BidiEntry& entry) -> const TextTraits* {
    return entry.separator ? nullptr : &kept.traits[entry.position];
  };
  for (std::size_t i = 1; i < e.size(); ++i) {
    const BidiEntry& prev = e[i - 1];
    const std::size_t p = e[i].position;
    if (!e[i].separator && !prev.separator && kept.traits[p].marks_only && !kept.is_base(p) &&
        kept.anchor(p) == kept.anchor(prev.position)) {
      e[i].kind = prev.kind;
    }
  }
  for (std::size_t i = 1; i + 1 < e.size(); ++i) {
    const TextTraits* traits = text_of(e[i]);
    if (traits && traits->number_separator && e[i - 1].kind == BidiKind::number &&
        e[i + 1].kind == BidiKind::number) {
      e[i].kind = BidiKind::number;
    }
  }
  auto terminator = [&](const BidiEntry& entry) {
    const TextTraits* traits = text_of(entry);
    return entry.kind == BidiKind::neutral && traits && traits->number_terminator;
  };
  for (std::size_t i = 1; i < e.size(); ++i) {
    if (terminator(e[i]) && e[i - 1].kind == BidiKind::number) e[i].kind = BidiKind::number;
  }
  // Terminators before a number need a backward pass, so that a whole run of them joins it.
  for (std::size_t i = e.size(); i-- > 1;) {
    if (terminator(e[i - 1]) && e[i].kind == BidiKind::number) e[i - 1].kind = BidiKind::number;
  }
  BidiKind strong = paragraph;
  for (BidiEntry& entry : e) {
    if (entry.kind == BidiKind::left || entry.kind == BidiKind::right) strong = entry.kind;
    if (entry.kind == BidiKind::number && strong == BidiKind::left) entry.kind = BidiKind::left;
  }
}

// Numbers count as right here, and the line's ends as the paragraph. In a left paragraph, neutrals
// between right and number become right, and those between left and right become left.
void resolve_neutrals(std::vector<BidiEntry>& e, BidiKind paragraph) {
  auto direction = [](BidiKind kind) {
    return kind == BidiKind::left ? BidiKind::left : BidiKind::right;
  };
  for (std::size_t start = 0; start < e.size();) {
    if (e[start].kind != BidiKind::neutral) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < e.size() && e[end].kind == BidiKind::neutral) ++end;
    const BidiKind before = start == 0 ? paragraph : direction(e[start - 1].kind);
    const BidiKind after = end == e.size() ? paragraph : direction(e[end].kind);
    const BidiKind resolved = before == after ? before : paragraph;
    for (std::size_t k = start; k < end; ++k) e[k].kind = resolved;
    start = end;
  }
}

// Levels 1 2 2 1 over a b c d give a c b d, then d b c a: the inner pair is turned twice and keeps
// its own order.
void reverse_by_levels(std::vector<BidiEntry>& e) {
  std::uint8_t highest = 0;
  for (const BidiEntry& entry : e) highest = std::max(highest, entry.level);
  for (std::uint8_t level = highest; level >= 1; --level) {
    for (std::size_t start = 0; start < e.size();) {
      if (e[start].level < level) {
        ++start;
        continue;
      }
      std::size_t end = start;
      while (end < e.size() && e[end].level >= level) ++end;
      std::reverse(e.begin() + static_cast<std::ptrdiff_t>(start),
                   e.begin() + static_cast<std::ptrdiff_t>(end));
      start = end;
    }
  }
}

}  // namespace

bool line_has_rtl(const KeptItems& kept, const std::vector<std::size_t>& order) {
  return std::any_of(order.begin(), order.end(),
                     [&](std::size_t p) { return kept.traits[p].has_rtl; });
}

void repair_rtl_marks(const KeptItems& kept, std::vector<std::size_t>& order) {
  const bool dominant = rtl_dominant(kept, order);
  for (std::size_t w = 1; w < order.size(); ++w) repair_at(kept, order, w, dominant);
}

void reorder_rtl_line(const KeptItems& kept, std::vector<std::size_t>& order,
                      std::vector<std::uint8_t>& flags, std::vector<BidiEntry>& entries) {
  const BidiKind paragraph = rtl_dominant(kept, order) ? BidiKind::right : BidiKind::left;
  entries.clear();
  for (std::size_t i = 0; i < order.size(); ++i) {
    // A flag of 1 means a space before item i, so `flags` must be as long as `order`.
    if (i > 0 && flags[i] == 1) entries.push_back({0, true, BidiKind::neutral, 0});
    entries.push_back({order[i], false, kept.traits[order[i]].bidi_kind, 0});
  }
  resolve_weak_types(kept, entries, paragraph);
  resolve_neutrals(entries, paragraph);
  // Left text in a right paragraph gets level 2, to be turned twice and still read forwards; in a
  // left paragraph it stays at 0, unturned.
  const std::uint8_t left_level = paragraph == BidiKind::left ? 0 : 2;
  for (BidiEntry& entry : entries) {
    entry.level = entry.kind == BidiKind::right ? 1 : entry.kind == BidiKind::number ? 2 : left_level;
  }
  reverse_by_levels(entries);
  order.clear();
  flags.clear();
  bool previous_separator = false;
  for (const BidiEntry& entry : entries) {
    if (entry.separator) {
      previous_separator = true;
      continue;
    }
    // A separator now flags whichever item follows it in the new order; one that ends up at either
    // end of the line is dropped.
    flags.push_back(previous_separator && !order.empty() ? 1 : 0);
    order.push_back(entry.position);
    previous_separator = false;
  }
}

}  // namespace leafmill::text::detail
