/*
 * Fills in a cell's style options as the base delegate does, then switches its text elision to the
 * middle.
 */
#include "gui/middle_elide_delegate.h"

namespace lumacap {

void MiddleElideDelegate::initStyleOption(QStyleOptionViewItem* option,
                                          const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->textElideMode = Qt::ElideMiddle;
}

}  // namespace lumacap
