#pragma once

#include <QStyledItemDelegate>

namespace lumacap {

// Paints a cell's text elided in the middle when it does not fit: an address
// keeps its start and its end (the parts that tell two IPv6 addresses of one
// network apart) instead of losing its end.
class MiddleElideDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Public so that the elide mode a cell is painted with can be checked.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace lumacap
