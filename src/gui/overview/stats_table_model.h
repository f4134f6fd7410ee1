#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QStringList>
#include <string>
#include <vector>

#include "core/stats/traffic_key.h"

namespace lumacap {

// The rows of one of the overview's tables (conversations or endpoints). A
// cell's text is made when the cell is shown, from the counts the derived
// model keeps, so that 100,000 rows cost their counts and no texts; the
// texts are the engine's (core/stats/stats_rows.h), as lumacap-cli shows
// them. The folded "other" line, when there is one, is the last row.
class StatsTableModel : public QAbstractTableModel {
 public:
  // The value a proxy sorts a column by: a number for the counts, the
  // address's bytes for an address, else the text.
  static constexpr int kSortRole = Qt::UserRole;
  // True for the folded "other" line.
  static constexpr int kOtherRole = Qt::UserRole + 1;

  // numeric: the columns that hold numbers (counts, ports, durations).
  StatsTableModel(const std::vector<std::string>& headers, const std::vector<int>& numeric,
                  QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  const QStringList& Headers() const { return headers_; }
  // A row's texts, in the columns' order.
  virtual std::vector<std::string> Cells(int row) const = 0;
  // Whether any of a row's texts holds `needle`, ignoring case.
  bool RowMatches(int row, const QString& needle) const;
  bool IsOther(int row) const { return HasOther() && row == ItemCount(); }
  // Whether the column holds numbers, which are right-aligned.
  bool IsNumeric(int column) const;
  // What tells a row from every other across updates (its key's bytes);
  // empty for the folded line.
  virtual QByteArray RowIdentity(int row) const = 0;
  // The addresses a row names, for their host names.
  virtual void AddressesOf(int row, std::vector<IpAddress>& out) const = 0;

 protected:
  // The rows with counts of their own; the folded line follows them.
  virtual int ItemCount() const = 0;
  virtual bool HasOther() const = 0;
  // The sort value of a row before the folded line.
  virtual QVariant SortValue(int row, int column) const = 0;

 private:
  QStringList headers_;
  std::vector<bool> numeric_;
};

// The sort value of an address: its family, then its bytes, so that
// 10.0.0.9 comes before 10.0.0.10 and IPv4 before IPv6.
QByteArray AddressSortValue(const IpAddress& address);

}  // namespace lumacap
