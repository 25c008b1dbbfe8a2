#include "core/shell/menu_diff.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tarvoss::shell {

namespace {

// Rows are compared as small integers: equal texts (or ids) get equal tokens.
using Token = std::uint32_t;

class Interner {
 public:
  Token operator()(std::string_view text) {
    auto [it, added] = tokens_.try_emplace(text, static_cast<Token>(tokens_.size()));
    return it->second;
  }
  std::size_t size() const { return tokens_.size(); }

 private:
  std::unordered_map<std::string_view, Token> tokens_;
};

enum class StepKind : std::uint8_t { keep, insert, remove };
struct Step {
  StepKind kind;
  std::size_t old_index;  // keep, remove
  std::size_t new_index;  // keep, insert
};

// Tables above this size are not built; the linear-memory method serves instead.
std::size_t max_table_bytes = std::size_t{32} << 20;

// Length table of the changed middle region, (rows + 1) x (cols + 1) cells.
template <class Cell>
class LcsTable {
 public:
  LcsTable(const Token* a, std::size_t rows, const Token* b, std::size_t cols)
      : cols_(cols + 1), cells_((rows + 1) * (cols + 1), 0) {
    for (std::size_t i = 1; i <= rows; ++i) {
      for (std::size_t j = 1; j <= cols; ++j) {
        cells_[i * cols_ + j] = a[i - 1] == b[j - 1]
                                    ? static_cast<Cell>(at(i - 1, j - 1) + 1)
                                    : std::max(at(i - 1, j), at(i, j - 1));
      }
    }
  }
  std::size_t operator()(std::size_t i, std::size_t j) const { return at(i, j); }

 private:
  Cell at(std::size_t i, std::size_t j) const { return cells_[i * cols_ + j]; }
  std::size_t cols_;
  std::vector<Cell> cells_;
};

// The classic walk back from the end: keep equal rows, and on a tie prefer an
// insertion. `middle(i, j)` gives the common-subsequence length of the changed
// region; outside it, where one side lies in the shared prefix of length p, the
// length is simply min(i, j). Appends steps in reverse order.
template <class Middle>
void walk_back(const std::vector<Token>& a, const std::vector<Token>& b, std::size_t i,
               std::size_t j, std::size_t p, const Middle& middle, std::vector<Step>& reversed) {
  auto length = [&](std::size_t x, std::size_t y) -> std::size_t {
    if (x <= p || y <= p) return std::min(x, y);
    return p + middle(x - p, y - p);
  };
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      reversed.push_back({StepKind::keep, i - 1, j - 1});
      --i;
      --j;
    } else if (j > 0 && (i == 0 || length(i, j - 1) >= length(i - 1, j))) {
      reversed.push_back({StepKind::insert, 0, j - 1});
      --j;
    } else {
      reversed.push_back({StepKind::remove, i - 1, 0});
      --i;
    }
  }
}

// Linear-memory common-subsequence lengths of a against every prefix of b
// (or, reversed, of the reversed a against every suffix of b).
void lcs_row(const Token* a, std::size_t m, const Token* b, std::size_t n, bool reversed,
             std::vector<std::uint32_t>& row) {
  row.assign(n + 1, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const Token ai = reversed ? a[m - 1 - i] : a[i];
    std::uint32_t diagonal = 0;
    for (std::size_t j = 1; j <= n; ++j) {
      const Token bj = reversed ? b[n - j] : b[j - 1];
      const std::uint32_t above = row[j];
      row[j] = ai == bj ? diagonal + 1 : std::max(above, row[j - 1]);
      diagonal = above;
    }
  }
}

// Divide and conquer over the middle row of a (Hirschberg): a shortest edit
// script in memory proportional to the rows, for regions too large for a table.
void hirschberg(const Token* a, std::size_t a0, std::size_t m, const Token* b, std::size_t b0,
                std::size_t n, std::vector<Step>& out) {
  if (m == 0) {
    for (std::size_t j = 0; j < n; ++j) out.push_back({StepKind::insert, 0, b0 + j});
    return;
  }
  if (n == 0) {
    for (std::size_t i = 0; i < m; ++i) out.push_back({StepKind::remove, a0 + i, 0});
    return;
  }
  if (m == 1) {
    const Token* hit = std::find(b, b + n, a[0]);
    const std::size_t k = static_cast<std::size_t>(hit - b);
    if (k == n) out.push_back({StepKind::remove, a0, 0});
    for (std::size_t j = 0; j < n; ++j) {
      if (j == k)
        out.push_back({StepKind::keep, a0, b0 + j});
      else
        out.push_back({StepKind::insert, 0, b0 + j});
    }
    return;
  }
  const std::size_t half = m / 2;
  std::size_t split = 0;
  {
    std::vector<std::uint32_t> front, back;
    lcs_row(a, half, b, n, false, front);
    lcs_row(a + half, m - half, b, n, true, back);
    std::uint32_t best = 0;
    for (std::size_t k = 0; k <= n; ++k) {
      const std::uint32_t total = front[k] + back[n - k];
      if (total > best || k == 0) {
        best = total;
        split = k;
      }
    }
  }
  hirschberg(a, a0, half, b, b0, split, out);
  hirschberg(a + half, a0 + half, m - half, b + split, b0 + split, n - split, out);
}

bool share_a_token(const Token* a, std::size_t m, const Token* b, std::size_t n,
                   std::size_t token_count) {
  std::vector<bool> seen(token_count, false);
  for (std::size_t i = 0; i < m; ++i) seen[a[i]] = true;
  return std::any_of(b, b + n, [&](Token t) { return seen[t]; });
}

// A shortest edit script from a to b, in forward order. Rows shared at both
// ends are set aside first so that time and memory follow the changed region.
std::vector<Step> edit_script(const std::vector<Token>& a, const std::vector<Token>& b,
                              std::size_t token_count) {
  const std::size_t m = a.size(), n = b.size();
  std::size_t suffix = 0;
  while (suffix < m && suffix < n && a[m - 1 - suffix] == b[n - 1 - suffix]) ++suffix;
  std::size_t p = 0;
  while (p < m - suffix && p < n - suffix && a[p] == b[p]) ++p;
  const std::size_t rows = m - suffix - p, cols = n - suffix - p;
  const Token* ma = a.data() + p;
  const Token* mb = b.data() + p;

  std::vector<Step> reversed;
  reversed.reserve(std::max(m, n) + std::min(rows, cols));
  for (std::size_t k = 0; k < suffix; ++k) reversed.push_back({StepKind::keep, m - 1 - k, n - 1 - k});

  auto finish = [&] {
    std::reverse(reversed.begin(), reversed.end());
    return std::move(reversed);
  };
  auto zero = [](std::size_t, std::size_t) -> std::size_t { return 0; };
  if (rows == 0 || cols == 0 || !share_a_token(ma, rows, mb, cols, token_count)) {
    walk_back(a, b, p + rows, p + cols, p, zero, reversed);
    return finish();
  }
  const bool narrow = std::min(rows, cols) < std::numeric_limits<std::uint16_t>::max();
  const std::size_t cell = narrow ? sizeof(std::uint16_t) : sizeof(std::uint32_t);
  if (rows + 1 <= max_table_bytes / cell / (cols + 1)) {
    if (narrow)
      walk_back(a, b, p + rows, p + cols, p, LcsTable<std::uint16_t>(ma, rows, mb, cols), reversed);
    else
      walk_back(a, b, p + rows, p + cols, p, LcsTable<std::uint32_t>(ma, rows, mb, cols), reversed);
    return finish();
  }
  std::vector<Step> steps;
  steps.reserve(m + n);
  for (std::size_t k = 0; k < p; ++k) steps.push_back({StepKind::keep, k, k});
  hirschberg(ma, p, rows, mb, p, cols, steps);
  for (std::size_t k = suffix; k-- > 0;) steps.push_back({StepKind::keep, m - 1 - k, n - 1 - k});
  return steps;
}

bool ids_complete(const std::vector<std::string>& texts, const MenuIds& ids) {
  return ids.size() == texts.size() &&
         std::all_of(ids.begin(), ids.end(), [](const auto& id) { return id.has_value(); });
}

MenuDiffOp insert_op(std::size_t index, const std::string& text) {
  return {MenuDiffOp::Kind::insert, index, text, std::nullopt};
}
MenuDiffOp update_op(std::size_t index, const std::string& text) {
  return {MenuDiffOp::Kind::update, index, text, std::nullopt};
}
MenuDiffOp remove_op(std::size_t index) { return {MenuDiffOp::Kind::remove, index, {}, std::nullopt}; }

std::vector<MenuDiffOp> diff_same_length(const std::vector<std::string>& old_texts,
                                         const std::vector<std::string>& new_texts) {
  std::vector<MenuDiffOp> ops;
  const std::size_t n = std::min(old_texts.size(), new_texts.size());
  for (std::size_t i = 0; i < n; ++i)
    if (old_texts[i] != new_texts[i]) ops.push_back(update_op(i, new_texts[i]));
  return ops;
}

std::vector<MenuDiffOp> diff_by_text(const std::vector<std::string>& old_texts,
                                     const std::vector<std::string>& new_texts) {
  Interner intern;
  std::vector<Token> a, b;
  a.reserve(old_texts.size());
  b.reserve(new_texts.size());
  for (const auto& t : old_texts) a.push_back(intern(t));
  for (const auto& t : new_texts) b.push_back(intern(t));
  std::vector<MenuDiffOp> ops;
  for (const Step& s : edit_script(a, b, intern.size())) {
    if (s.kind == StepKind::insert) ops.push_back(insert_op(s.new_index, new_texts[s.new_index]));
    if (s.kind == StepKind::remove) ops.push_back(remove_op(s.old_index));
  }
  return ops;
}

// By id: rows keep their identity through the id. Rows whose id left are
// removed, new ids inserted, kept rows get their new text. When kept ids
// changed their relative order, the fewest of them are removed and inserted
// again at their new place, so the shown rows match the new ids row for row.
std::vector<MenuDiffOp> diff_by_id(const std::vector<std::string>& old_texts,
                                   const std::vector<std::string>& new_texts, const MenuIds& old_ids,
                                   const MenuIds& new_ids) {
  Interner intern;
  std::vector<Token> a, b;
  for (const auto& id : old_ids) a.push_back(intern(*id));
  for (const auto& id : new_ids) b.push_back(intern(*id));
  std::vector<char> in_old(intern.size(), 0), in_new(intern.size(), 0);
  for (Token t : a) in_old[t] = 1;
  for (Token t : b) in_new[t] = 1;
  const bool removed_any = std::any_of(a.begin(), a.end(), [&](Token t) { return !in_new[t]; });
  const bool added_any = std::any_of(b.begin(), b.end(), [&](Token t) { return !in_old[t]; });

  // Same rows in a new order: the rows stay where they are and take the texts.
  if (!removed_any && !added_any && a != b && a.size() == b.size())
    return diff_same_length(old_texts, new_texts);

  const std::vector<Step> steps = edit_script(a, b, intern.size());
  std::vector<MenuDiffOp> ops;
  std::unordered_map<Token, std::deque<std::size_t>> moved;  // id -> removed old rows
  for (const Step& s : steps) {
    if (s.kind != StepKind::remove) continue;
    ops.push_back(remove_op(s.old_index));
    if (in_new[a[s.old_index]]) moved[a[s.old_index]].push_back(s.old_index);
  }
  std::sort(ops.begin(), ops.end(), [](const auto& x, const auto& y) { return x.index < y.index; });
  for (const Step& s : steps) {
    if (s.kind == StepKind::insert) {
      MenuDiffOp op = insert_op(s.new_index, new_texts[s.new_index]);
      auto it = moved.find(b[s.new_index]);
      if (it != moved.end() && !it->second.empty()) {
        op.moved_from = it->second.front();
        it->second.pop_front();
      }
      ops.push_back(std::move(op));
    } else if (s.kind == StepKind::keep && old_texts[s.old_index] != new_texts[s.new_index]) {
      ops.push_back(update_op(s.new_index, new_texts[s.new_index]));
    }
  }
  return ops;
}

}  // namespace

std::size_t detail::set_lcs_table_limit(std::size_t bytes) {
  return std::exchange(max_table_bytes, bytes);
}

std::vector<MenuDiffOp> compute_menu_diff(const std::vector<std::string>& old_texts,
                                          const std::vector<std::string>& new_texts,
                                          const MenuIds& old_ids, const MenuIds& new_ids) {
  if (ids_complete(old_texts, old_ids) && ids_complete(new_texts, new_ids))
    return diff_by_id(old_texts, new_texts, old_ids, new_ids);
  if (old_texts.size() == new_texts.size()) return diff_same_length(old_texts, new_texts);
  return diff_by_text(old_texts, new_texts);
}

void VectorListModel::insert_row(std::size_t index, const std::string& text) {
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(index, rows.size())), text);
  ++changes;
}

void VectorListModel::delete_row(std::size_t index) {
  if (index >= rows.size()) return;
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
  ++changes;
}

void VectorListModel::set_row_text(std::size_t index, const std::string& text) {
  if (index >= rows.size()) return;
  rows[index] = text;
  ++changes;
}

std::optional<std::size_t> apply_menu_diff(MenuListModel& list, const std::vector<MenuDiffOp>& ops,
                                           std::optional<std::size_t> old_selection) {
  std::optional<std::size_t> selection = old_selection;
  if (selection && *selection >= list.row_count()) selection.reset();
  // Once the selected row is removed: its old index, so a move can be followed.
  bool selected_removed = false;
  const std::size_t selected_old = selection.value_or(0);

  std::vector<std::size_t> removals;
  for (const auto& op : ops)
    if (op.kind == MenuDiffOp::Kind::remove) removals.push_back(op.index);
  std::sort(removals.begin(), removals.end(), std::greater<>());
  removals.erase(std::unique(removals.begin(), removals.end()), removals.end());
  for (std::size_t index : removals) {
    if (index >= list.row_count()) continue;
    list.delete_row(index);
    if (!selection) continue;
    if (index < *selection) {
      --*selection;
    } else if (index == *selection) {
      selected_removed = true;
      if (list.row_count() == 0)
        selection.reset();
      else
        selection = std::min(*selection, list.row_count() - 1);
    }
  }

  for (const auto& op : ops) {
    if (op.kind != MenuDiffOp::Kind::insert) continue;
    const std::size_t index = std::min(op.index, list.row_count());
    list.insert_row(index, op.text);
    if (selected_removed && op.moved_from && *op.moved_from == selected_old) {
      selection = index;  // the selected row only moved: follow it
      selected_removed = false;
    } else if (selection && *selection >= index) {
      ++*selection;
    }
  }

  for (const auto& op : ops)
    if (op.kind == MenuDiffOp::Kind::update && op.index < list.row_count())
      list.set_row_text(op.index, op.text);
  return selection;
}

}  // namespace tarvoss::shell
