#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The server resends menus often (a lobby whose table list changes, a board
// after every move). Refilling the list would make the screen reader announce
// it again and lose the player's place, so we compute a small set of row
// insertions, deletions and text updates and apply them in place.
namespace tarvoss::shell {

using MenuIds = std::vector<std::optional<std::string>>;

struct MenuDiffOp {
  enum class Kind { insert, remove, update };
  Kind kind = Kind::update;
  // remove: index into the old rows; insert and update: index into the new rows.
  std::size_t index = 0;
  std::string text;  // insert and update
  // insert only: the old row that this insertion moves (a row whose id stayed
  // but whose place among the other kept rows changed). The selection follows it.
  std::optional<std::size_t> moved_from;

  bool operator==(const MenuDiffOp&) const = default;
};

// Diffs by id when both id lists are complete (as long as their texts, no id
// missing); else, for equal lengths, one update per changed row; else by the
// longest common subsequence of the texts (a shortest edit script). Applying
// the result to the old rows always gives exactly the new rows.
std::vector<MenuDiffOp> compute_menu_diff(const std::vector<std::string>& old_texts,
                                          const std::vector<std::string>& new_texts,
                                          const MenuIds& old_ids = {}, const MenuIds& new_ids = {});

// What apply_menu_diff needs of a list: the wx menu list and tests implement it.
class MenuListModel {
 public:
  virtual ~MenuListModel() = default;
  virtual std::size_t row_count() const = 0;
  virtual void insert_row(std::size_t index, const std::string& text) = 0;
  virtual void delete_row(std::size_t index) = 0;
  virtual void set_row_text(std::size_t index, const std::string& text) = 0;
};

// A plain vector of rows, for tests and headless callers.
class VectorListModel : public MenuListModel {
 public:
  VectorListModel() = default;
  explicit VectorListModel(std::vector<std::string> rows) : rows(std::move(rows)) {}
  std::size_t row_count() const override { return rows.size(); }
  void insert_row(std::size_t index, const std::string& text) override;
  void delete_row(std::size_t index) override;
  void set_row_text(std::size_t index, const std::string& text) override;

  std::vector<std::string> rows;
  std::size_t changes = 0;  // operations applied
};

// Applies deletions (highest index first), then insertions (in list order),
// then text updates, and returns the selection adjusted to stay on the same
// row: rows removed above it move it up, rows inserted at or above it move it
// down; when the selected row itself is removed the same index stays selected
// (limited to the last row; none when the list is emptied), unless the row was
// only moved, in which case the selection follows it. Operations with indices
// outside the list are skipped.
std::optional<std::size_t> apply_menu_diff(MenuListModel& list, const std::vector<MenuDiffOp>& ops,
                                           std::optional<std::size_t> old_selection);

namespace detail {
// Largest length table the text diff builds before it switches to the
// linear-memory method (32 MiB by default). Returns the previous limit; tests
// lower it to exercise both methods on small menus.
std::size_t set_lcs_table_limit(std::size_t bytes);
}  // namespace detail

}  // namespace tarvoss::shell
