#include "gui/overview/stats_sort_proxy.h"

#include "gui/overview/stats_table_model.h"

namespace lumacap {

namespace {

// -1, 0 or 1 as x sorts before, with or after y; a missing value (a port
// of a conversation without ports) first.
int Compare(const QVariant& x, const QVariant& y) {
  if (!x.isValid() || !y.isValid()) return (x.isValid() ? 1 : 0) - (y.isValid() ? 1 : 0);
  const int type = x.metaType().id();
  if (type != y.metaType().id()) return 0;
  switch (type) {
    case QMetaType::ULongLong: {
      const qulonglong a = x.toULongLong(), b = y.toULongLong();
      return a < b ? -1 : (b < a ? 1 : 0);
    }
    case QMetaType::LongLong: {
      const qlonglong a = x.toLongLong(), b = y.toLongLong();
      return a < b ? -1 : (b < a ? 1 : 0);
    }
    case QMetaType::QByteArray: {
      const QByteArray a = x.toByteArray(), b = y.toByteArray();
      return a < b ? -1 : (b < a ? 1 : 0);
    }
    default:
      return x.toString().compare(y.toString(), Qt::CaseInsensitive);
  }
}

}  // namespace

StatsSortProxy::StatsSortProxy(StatsTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  setSourceModel(source);
  setSortRole(StatsTableModel::kSortRole);
  setDynamicSortFilter(true);
}

void StatsSortProxy::SetFilterText(const QString& text) {
  const QString needle = text.trimmed();
  if (needle == needle_) return;
  needle_ = needle;
  invalidateFilter();
}

bool StatsSortProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  if (source_parent.isValid()) return false;
  return source_->RowMatches(source_row, needle_);
}

bool StatsSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const bool left_other = source_->IsOther(left.row());
  const bool right_other = source_->IsOther(right.row());
  // A descending sort runs this the other way round, so the folded line
  // must be "less" then to come last.
  if (left_other != right_other) return left_other == (sortOrder() == Qt::DescendingOrder);
  const int order =
      Compare(left.data(StatsTableModel::kSortRole), right.data(StatsTableModel::kSortRole));
  return order < 0;
}

}  // namespace lumacap
