/*
 * Supplies the shared half of the overview tables' model. Derived models give each row's cells,
 * sort value, identity and the number of counted rows. This base turns those into the roles a view
 * and a proxy ask for. Rows are the counted items followed by at most one folded line, whose row
 * number equals ItemCount(). Texts are built by calling Cells on every display request and are
 * kept nowhere here. The numeric flags fixed at construction set the alignment of both cells and
 * headers.
 */
#include "gui/overview/stats_table_model.h"

namespace lumacap {

StatsTableModel::StatsTableModel(const std::vector<std::string>& headers,
                                 const std::vector<int>& numeric, QObject* parent)
    : QAbstractTableModel(parent), numeric_(headers.size(), false) {
  for (const std::string& header : headers) headers_ << QString::fromStdString(header);
  // Column numbers outside the headers, such as -1, or 7 with five headers, are ignored rather
  // than growing the flags.
  for (const int column : numeric) {
    if (column >= 0 && column < static_cast<int>(numeric_.size())) {
      numeric_[static_cast<std::size_t>(column)] = true;
    }
  }
}

int StatsTableModel::rowCount(const QModelIndex& parent) const {
  // With 20 counted rows and a folded line this gives 21; without the folded line it gives 20.
  return parent.isValid() ? 0 : ItemCount() + (HasOther() ? 1 : 0);
}

int StatsTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

bool StatsTableModel::IsNumeric(int column) const {
  return column >= 0 && column < static_cast<int>(numeric_.size()) &&
         numeric_[static_cast<std::size_t>(column)];
}

QVariant StatsTableModel::data(const QModelIndex& index, int role) const {
  // Rows or columns past the counts give an empty value before Cells is ever called.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  switch (role) {
    case Qt::DisplayRole: {
      // Cells builds every text of the row although one column is read; a vector shorter than the
      // headers leaves the missing cells empty.
      const std::vector<std::string> cells = Cells(index.row());
      const auto column = static_cast<std::size_t>(index.column());
      return column < cells.size() ? QString::fromStdString(cells[column]) : QString();
    }
    case Qt::TextAlignmentRole:
      return static_cast<int>((IsNumeric(index.column()) ? Qt::AlignRight : Qt::AlignLeft) |
                              Qt::AlignVCenter);
    case kSortRole:
      // The folded line has no sort value, so SortValue is asked only for counted rows, as its
      // contract requires.
      return IsOther(index.row()) ? QVariant() : SortValue(index.row(), index.column());
    case kOtherRole:
      return IsOther(index.row());
    default:
      return {};
  }
}

QVariant StatsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return headers_[section];
  if (role == Qt::TextAlignmentRole) {
    return static_cast<int>((IsNumeric(section) ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignVCenter);
  }
  return {};
}

Qt::ItemFlags StatsTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool StatsTableModel::RowMatches(int row, const QString& needle) const {
  // An empty needle matches every row, the folded line included.
  if (needle.isEmpty()) return true;
  for (const std::string& cell : Cells(row)) {
    if (QString::fromStdString(cell).contains(needle, Qt::CaseInsensitive)) return true;
  }
  return false;
}

QByteArray AddressSortValue(const IpAddress& address) {
  // The version byte comes first, so addresses of one version group together before their bytes
  // are compared; then the address's Size() bytes follow in order.
  QByteArray value(1, static_cast<char>(address.version));
  value.append(reinterpret_cast<const char*>(address.bytes.data()),
               static_cast<qsizetype>(address.Size()));
  return value;
}

}  // namespace lumacap
