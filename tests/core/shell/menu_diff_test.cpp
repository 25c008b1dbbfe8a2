/*
 * Exercises the diff that turns an old menu into a new one with few changes, and its replay on a
 * list. compute_menu_diff matches rows by id when both sides have complete ids and by text
 * otherwise; apply_menu_diff then carries out the operations on a VectorListModel and returns the
 * adjusted selection. A fixed table of cases pins exact operations, and random rounds compare the
 * results with two simple reference functions kept here. Remove indexes refer to the old list and
 * insert indexes to the new one, so replaying them one by one without allowing for that would hit
 * the wrong rows.
 */
#include "core/shell/menu_diff.h"

#include <gtest/gtest.h>

#include <random>

namespace tarvoss::shell {
namespace {

using Kind = MenuDiffOp::Kind;
using Rows = std::vector<std::string>;

// `from` is the old index of a row that moved. It lets the selection follow the row from its
// removal to its new place.
MenuDiffOp ins(std::size_t i, std::string t, std::optional<std::size_t> from = std::nullopt) {
  return {Kind::insert, i, std::move(t), from};
}
MenuDiffOp del(std::size_t i) { return {Kind::remove, i, {}, std::nullopt}; }
MenuDiffOp upd(std::size_t i, std::string t) { return {Kind::update, i, std::move(t), std::nullopt}; }

// A nullptr in the list becomes a row without an id, which makes the ids incomplete.
MenuIds ids(std::initializer_list<const char*> list) {
  MenuIds out;
  for (const char* id : list) out.push_back(id ? std::optional<std::string>(id) : std::nullopt);
  return out;
}

// Writes the operations as text, such as "del(2,) ins(0,c,from 2) ins(3,d) ". Comparing these
// strings covers the order, the index, the text and the origin of a move, and makes a failure
// readable.
std::string describe(const std::vector<MenuDiffOp>& ops) {
  std::string out;
  for (const auto& op : ops) {
    out += op.kind == Kind::insert ? "ins" : op.kind == Kind::remove ? "del" : "upd";
    out += "(" + std::to_string(op.index) + "," + op.text;
    if (op.moved_from) out += ",from " + std::to_string(*op.moved_from);
    out += ") ";
  }
  return out;
}

// Empty id lists mean that rows are matched by text. old_selection is an index into old_rows,
// expected_selection one into new_rows.
struct Case {
  const char* name;
  Rows old_rows, new_rows;
  MenuIds old_ids, new_ids;
  std::vector<MenuDiffOp> expected;
  std::optional<std::size_t> old_selection, expected_selection;
};

TEST(MenuDiff, CasesGiveTheExpectedOperationsRowsAndSelection) {
  // When the selected row goes, the selection keeps its index or drops to the new last row: 1 of
  // a, b, c stays 1 on c, and 2 becomes 1 if only two rows remain. Once the list has been emptied
  // the selection is lost, and later inserts do not bring it back, as in the case with all new
  // ids.
  const std::vector<Case> cases = {
      {"by id: one row inserted, selection follows b",
       {"a", "b", "c"}, {"a", "x", "b", "c"}, ids({"1", "2", "3"}), ids({"1", "9", "2", "3"}),
       {ins(1, "x")}, 1, 2},
      {"by id: selected last row deleted, selection on the new last row",
       {"a", "b", "c"}, {"a", "b"}, ids({"1", "2", "3"}), ids({"1", "2"}), {del(2)}, 2, 1},
      {"by id: row above the selection deleted",
       {"a", "b", "c"}, {"b", "c"}, ids({"1", "2", "3"}), ids({"2", "3"}), {del(0)}, 2, 1},
      {"by id: changed text is an update",
       {"a", "b"}, {"a", "B", "n"}, ids({"1", "2"}), ids({"1", "2", "3"}), {upd(1, "B"), ins(2, "n")},
       0, 0},
      {"by id: same ids in a new order only update the rows that differ",
       {"a", "b", "c"}, {"c", "b", "a"}, ids({"1", "2", "3"}), ids({"3", "2", "1"}),
       {upd(0, "c"), upd(2, "a")}, 1, 1},
      {"by id: identical menus change nothing", {"a", "b"}, {"a", "b"}, ids({"1", "2"}),
       ids({"1", "2"}), {}, 1, 1},
      {"by id: a moved row is removed and inserted again, selection follows it",
       {"a", "b", "c"}, {"c", "a", "b", "d"}, ids({"1", "2", "3"}), ids({"3", "1", "2", "4"}),
       {del(2), ins(0, "c", 2), ins(3, "d")}, 2, 0},
      {"by id: every row deleted leaves no selection", {"a", "b"}, {}, ids({"1", "2"}), {},
       {del(0), del(1)}, 0, std::nullopt},
      {"by id: all new ids rewrite the menu", {"a"}, {"x", "y"}, ids({"1"}), ids({"8", "9"}),
       {del(0), ins(0, "x"), ins(1, "y")}, 0, std::nullopt},
      {"by id: a repeated id that disappears removes every copy",
       {"a", "a2", "b"}, {"b"}, ids({"1", "1", "2"}), ids({"2"}), {del(0), del(1)}, 2, 0},
      {"by id: same id set but duplicates dropped", {"a", "a", "b"}, {"a", "b"}, ids({"1", "1", "2"}),
       ids({"1", "2"}), {del(0)}, 2, 1},
      {"no ids, same length: updates only", {"a", "b", "c"}, {"a", "c", "d"}, {}, {},
       {upd(1, "c"), upd(2, "d")}, 2, 2},
      {"no ids: common subsequence inserts x", {"a", "b"}, {"a", "x", "b"}, {}, {}, {ins(1, "x")}, 1, 2},
      {"no ids: common subsequence deletes b", {"a", "b", "c"}, {"a", "c"}, {}, {}, {del(1)}, 1, 1},
      {"no ids: ties prefer the insertion on the way back", {"a", "b"}, {"b", "a", "c"}, {}, {},
       {del(0), ins(1, "a"), ins(2, "c")}, 0, 0},
      {"no ids: repeated rows follow the walk back", {"x", "x"}, {"x"}, {}, {}, {del(0)}, 1, 0},
      {"no ids: old menu empty", {}, {"a", "b"}, {}, {}, {ins(0, "a"), ins(1, "b")}, std::nullopt,
       std::nullopt},
      {"incomplete ids use the texts", {"a", "b"}, {"a", "x", "b"}, ids({"1", nullptr}),
       ids({"1", "5", "2"}), {ins(1, "x")}, 0, 0},
      {"ids shorter than their texts use the texts", {"a", "b"}, {"b"}, ids({"1"}), ids({"2"}),
       {del(0)}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ops = compute_menu_diff(c.old_rows, c.new_rows, c.old_ids, c.new_ids);
    // The operations are checked before they are applied, so a wrong diff can be told from a wrong
    // replay.
    EXPECT_EQ(describe(ops), describe(c.expected));
    VectorListModel list(c.old_rows);
    EXPECT_EQ(apply_menu_diff(list, ops, c.old_selection), c.expected_selection);
    EXPECT_EQ(list.rows, c.new_rows);
  }
}

TEST(MenuDiff, ApplySkipsOperationsOutsideTheList) {
  VectorListModel list({"a", "b"});
  // On two rows, del(7) and upd(5) have no target and are skipped, while ins(9) is placed at the
  // end. A selection of 9 lies outside the list and comes back empty.
  const auto selection =
      apply_menu_diff(list, {del(7), upd(5, "z"), ins(9, "c"), upd(0, "A")}, std::optional<std::size_t>(9));
  EXPECT_EQ(list.rows, (Rows{"A", "b", "c"}));
  EXPECT_EQ(selection, std::nullopt);
}

// The walk back over the full length table, step by step as the rest of the
// client describes it: the text diff must give exactly this whenever it builds
// its (trimmed) table.
std::vector<MenuDiffOp> reference_walk(const Rows& a, const Rows& b) {
  const std::size_t m = a.size(), n = b.size();
  // L[i][j] is the length of the longest common subsequence of the first i rows of a and the first
  // j rows of b. Row 0 and column 0 stay 0 and stand for an empty side.
  std::vector<std::vector<int>> L(m + 1, std::vector<int>(n + 1, 0));
  for (std::size_t i = 1; i <= m; ++i)
    for (std::size_t j = 1; j <= n; ++j)
      L[i][j] = a[i - 1] == b[j - 1] ? L[i - 1][j - 1] + 1 : std::max(L[i - 1][j], L[i][j - 1]);
  std::vector<MenuDiffOp> out;
  std::size_t i = m, j = n;
  // Runs until both sides are used up. On a tie, >= prefers the insertion. For a, b to b, a, c the
  // walk inserts c, then a, matches b, then deletes a, which reads forwards as del(0), ins(1,a),
  // ins(2,c).
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      --i, --j;
    } else if (j > 0 && (i == 0 || L[i][j - 1] >= L[i - 1][j])) {
      // The walk goes from the end to the start, so each operation is put in front to give a list
      // in rising order.
      out.insert(out.begin(), ins(j - 1, b[j - 1]));
      --j;
    } else {
      out.insert(out.begin(), del(i - 1));
      --i;
    }
  }
  return out;
}

// Same length as the table above, but with one row of memory. `above` must be saved before row[j]
// is overwritten, because it becomes the diagonal of the next column. For a, b against b, a, c the
// result is 1.
std::size_t lcs_length(const Rows& a, const Rows& b) {
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (const auto& x : a) {
    std::size_t diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = x == b[j - 1] ? diagonal + 1 : std::max(above, row[j - 1]);
      diagonal = above;
    }
  }
  return row.back();
}

// Both ranges include their ends, so the result can be empty or have max_len rows. A small
// alphabet gives many repeated rows, which is where ties arise.
Rows random_rows(std::mt19937& rng, std::size_t max_len, int alphabet) {
  std::uniform_int_distribution<std::size_t> len(0, max_len);
  std::uniform_int_distribution<int> letter(0, alphabet - 1);
  Rows rows(len(rng));
  for (auto& r : rows) r = std::string(1, static_cast<char>('a' + letter(rng)));
  return rows;
}

TEST(MenuDiff, TextDiffMatchesTheWalkBackAndIsShortestWithEitherMethod) {
  // The fixed seed gives the same number sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(20261215);
  // A limit of 1 leaves no room for a table and forces the linear-memory method; the large limit
  // keeps these short lists on the table.
  for (std::size_t limit : {std::size_t{32} << 20, std::size_t{1}}) {
    SCOPED_TRACE(limit == 1 ? "linear-memory method" : "table method");
    const std::size_t previous = detail::set_lcs_table_limit(limit);
    for (int round = 0; round < 3000; ++round) {
      Rows a = random_rows(rng, 9, 4), b = random_rows(rng, 9, 4);
      // Texts of equal length are compared row by row and give updates only, so the lengths must
      // differ to reach the subsequence code. "z" lies outside the four letters used, so it
      // matches nothing in a.
      if (a.size() == b.size()) b.push_back("z");
      const auto ops = compute_menu_diff(a, b);
      SCOPED_TRACE(describe(ops));
      // Several shortest diffs can exist, and the linear-memory method may pick another one. It is
      // held only to the length and the final rows.
      if (limit != 1) {
        EXPECT_EQ(describe(ops), describe(reference_walk(a, b)));
      }
      // Rows outside the common subsequence cost one operation each: with 2 old rows, 3 new ones
      // and 1 in common, that is 2 + 3 - 2 = 3.
      EXPECT_EQ(ops.size(), a.size() + b.size() - 2 * lcs_length(a, b));
      VectorListModel list(a);
      apply_menu_diff(list, ops, std::nullopt);
      ASSERT_EQ(list.rows, b);
    }
    // The limit lasts beyond this test, so the earlier value is put back.
    detail::set_lcs_table_limit(previous);
  }
}

// With complete ids the shown rows must end up matching the new ids row for
// row (activation sends the id stored for the selected row), and a selected
// row that survives keeps the selection.
TEST(MenuDiff, IdDiffAlwaysReachesTheNewOrderAndKeepsTheSelectedRow) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // Unique ids: a random subset of 0..9 in random order.
    auto make = [&] {
      Rows rows;
      for (char c = 'a'; c <= 'j'; ++c)
        if (rng() % 2) rows.push_back(std::string(1, c));
      std::shuffle(rows.begin(), rows.end(), rng);
      return rows;
    };
    const Rows a = make(), b = make();
    // The letters themselves serve as ids, taken before the texts change. A row can then keep its
    // id while its text differs, which must come out as an update.
    MenuIds ia(a.begin(), a.end()), ib(b.begin(), b.end());
    Rows new_texts = b;
    for (auto& t : new_texts) t += rng() % 3 ? "" : "'";  // some texts change
    const auto ops = compute_menu_diff(a, new_texts, ia, ib);
    std::optional<std::size_t> selection;
    // With no old rows there is nothing to select, and the remainder by zero must be avoided.
    if (!a.empty()) selection = rng() % a.size();
    VectorListModel list(a);
    const auto adjusted = apply_menu_diff(list, ops, selection);
    ASSERT_EQ(list.rows, new_texts) << describe(ops);
    // Only updates and equal sizes mean that the rows were rewritten in place. The selection then
    // stays at its index instead of following the id, so these rounds are left out of the check
    // below.
    const bool reordered = !ops.empty() && std::all_of(ops.begin(), ops.end(), [](auto& op) {
      return op.kind == Kind::update;
    }) && a.size() == b.size();
    if (selection && !reordered) {
      // Searches b and not new_texts, because the shown text may carry the added mark while b
      // still holds the plain id.
      auto kept = std::find(b.begin(), b.end(), a[*selection]);
      if (kept != b.end()) {
        EXPECT_EQ(adjusted, static_cast<std::size_t>(kept - b.begin())) << describe(ops);
      }
    }
  }
}

TEST(MenuDiff, LongMenuGainingOneRowCostsOneInsert) {
  Rows a;
  for (int i = 0; i < 10000; ++i) a.push_back("row " + std::to_string(i));
  Rows b = a;
  b.insert(b.begin() + 5000, "new row");
  // The first 5000 and the last 5000 rows are the same in both menus, so only the new row is left
  // to place.
  const auto ops = compute_menu_diff(a, b);
  EXPECT_EQ(describe(ops), describe({ins(5000, "new row")}));
  VectorListModel list(a);
  // The selected row lies below the insertion point, so its index grows by one, from 7000 to 7001.
  EXPECT_EQ(apply_menu_diff(list, ops, 7000), 7001u);
  // One change on the list shows that the other 10000 rows were not touched.
  EXPECT_EQ(list.changes, 1u);
}

}  // namespace
}  // namespace tarvoss::shell
