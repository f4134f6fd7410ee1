#pragma once

#include <QSortFilterProxyModel>
#include <QString>

namespace lumacap {

class StatsTableModel;

// What an overview table shows of its model: the rows holding the filter
// text in any cell (ignoring case), sorted by the column's sort value
// (numbers as numbers, addresses by their bytes, texts ignoring case), the
// folded "other" line last whichever way the sort goes.
class StatsSortProxy : public QSortFilterProxyModel {
 public:
  StatsSortProxy(StatsTableModel* source, QObject* parent);

  void SetFilterText(const QString& text);
  const QString& FilterText() const { return needle_; }

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  StatsTableModel* source_;
  QString needle_;
};

}  // namespace lumacap
