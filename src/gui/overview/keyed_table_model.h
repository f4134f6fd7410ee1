#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/overview/stats_table_model.h"

namespace lumacap {

// A StatsTableModel whose rows are items found by their key: an update
// changes the rows whose counts changed in place, removes the rows that are
// gone and appends the new ones, so that a view keeps its sort, selection
// and scroll position. Only when the rows that go lie scattered over more
// than kMostRemovalRuns places (a fold of the least recently seen
// conversations) is the model reset, which is cheaper than that many
// removals; the table panel then selects the rows it had selected again.
template <typename Item, typename Key, typename Hash>
class KeyedTableModel : public StatsTableModel {
 public:
  static constexpr std::size_t kMostRemovalRuns = 16;
  // Past this many runs of changed rows one change covers their span.
  static constexpr std::size_t kMostChangeRuns = 64;

  using StatsTableModel::StatsTableModel;

  QByteArray RowIdentity(int row) const override {
    if (row < 0 || row >= ItemCount()) return {};
    const Key key = KeyOf(items_[static_cast<std::size_t>(row)]);
    return QByteArray(reinterpret_cast<const char*>(&key), static_cast<qsizetype>(sizeof key));
  }

 protected:
  int ItemCount() const override { return static_cast<int>(items_.size()); }
  bool HasOther() const override { return has_other_; }
  const Item& ItemAt(int row) const { return items_[static_cast<std::size_t>(row)]; }

  virtual Key KeyOf(const Item& item) const = 0;
  // Whether an item shows the same as before.
  virtual bool Same(const Item& before, const Item& now) const = 0;

  // Makes the rows `fresh` (in any order), with the folded line after them
  // when `has_other`; `other_changed`: the folded line's counts changed (the
  // derived model has taken them already).
  void Replace(std::vector<Item>&& fresh, bool has_other, bool other_changed) {
    const std::size_t old_count = items_.size();
    std::vector<char> kept(old_count, 0);
    std::vector<std::pair<std::size_t, std::size_t>> changed;  // old row, fresh index
    std::vector<std::size_t> added;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      const auto found = rows_.find(KeyOf(fresh[i]));
      if (found == rows_.end()) {
        added.push_back(i);
        continue;
      }
      const std::size_t row = found->second;
      kept[row] = 1;
      if (!Same(items_[row], fresh[i])) changed.emplace_back(row, i);
    }
    std::vector<std::pair<std::size_t, std::size_t>> gone;  // first, last
    for (std::size_t row = 0; row < old_count; ++row) {
      if (kept[row] != 0) continue;
      if (!gone.empty() && gone.back().second + 1 == row) {
        gone.back().second = row;
      } else {
        gone.emplace_back(row, row);
      }
    }
    if (gone.size() > kMostRemovalRuns) {
      beginResetModel();
      for (const auto& [row, from] : changed) items_[row] = std::move(fresh[from]);
      std::vector<Item> next;
      next.reserve(old_count - Count(gone) + added.size());
      for (std::size_t row = 0; row < old_count; ++row) {
        if (kept[row] != 0) next.push_back(std::move(items_[row]));
      }
      for (const std::size_t from : added) next.push_back(std::move(fresh[from]));
      items_ = std::move(next);
      has_other_ = has_other;
      Reindex();
      endResetModel();
      return;
    }

    // The rows that went, from the bottom up so the rows above keep their
    // places; then each kept row's new place.
    for (auto run = gone.rbegin(); run != gone.rend(); ++run) {
      beginRemoveRows({}, static_cast<int>(run->first), static_cast<int>(run->second));
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(run->first),
                   items_.begin() + static_cast<std::ptrdiff_t>(run->second) + 1);
      endRemoveRows();
    }
    std::vector<std::size_t> moved_to(old_count, 0);
    for (std::size_t row = 0, removed = 0; row < old_count; ++row) {
      if (kept[row] == 0) ++removed;
      moved_to[row] = row - removed;
    }
    if (!gone.empty()) Reindex();

    std::vector<int> rows;
    rows.reserve(changed.size());
    for (const auto& [row, from] : changed) {
      const std::size_t now = moved_to[row];
      items_[now] = std::move(fresh[from]);
      rows.push_back(static_cast<int>(now));
    }
    AnnounceChanges(rows);

    if (has_other_ && !has_other) {
      const int row = ItemCount();
      beginRemoveRows({}, row, row);
      has_other_ = false;
      endRemoveRows();
    }
    if (!added.empty()) {
      const int first = ItemCount();
      beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
      for (const std::size_t from : added) {
        rows_.emplace(KeyOf(fresh[from]), items_.size());
        items_.push_back(std::move(fresh[from]));
      }
      endInsertRows();
    }
    if (!has_other_ && has_other) {
      const int row = ItemCount();
      beginInsertRows({}, row, row);
      has_other_ = true;
      endInsertRows();
    } else if (has_other_ && other_changed) {
      const int row = ItemCount();
      emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
  }

 private:
  static std::size_t Count(const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
    std::size_t rows = 0;
    for (const auto& [first, last] : runs) rows += last - first + 1;
    return rows;
  }

  void Reindex() {
    rows_.clear();
    rows_.reserve(items_.size());
    for (std::size_t row = 0; row < items_.size(); ++row) rows_.emplace(KeyOf(items_[row]), row);
  }

  // One change per run of neighbouring rows; past kMostChangeRuns, one for
  // their whole span (a proxy then sorts them in one go).
  void AnnounceChanges(std::vector<int>& rows) {
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    const int last_column = columnCount() - 1;
    std::vector<std::pair<int, int>> runs;
    for (const int row : rows) {
      if (!runs.empty() && runs.back().second + 1 == row) {
        runs.back().second = row;
      } else {
        runs.emplace_back(row, row);
      }
    }
    if (runs.size() > kMostChangeRuns) {
      emit dataChanged(index(rows.front(), 0), index(rows.back(), last_column));
      return;
    }
    for (const auto& [first, last] : runs) {
      emit dataChanged(index(first, 0), index(last, last_column));
    }
  }

  std::vector<Item> items_;
  bool has_other_ = false;
  std::unordered_map<Key, std::size_t, Hash> rows_;
};

}  // namespace lumacap
