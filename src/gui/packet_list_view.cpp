#include "gui/packet_list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <algorithm>
#include <cstdint>

#include "gui/middle_elide_delegate.h"
#include "gui/packet_list_model.h"

namespace lumacap {

PacketListView::PacketListView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  // Every row has the same height, so the view never asks a row for its size
  // and scrolling stays cheap however many rows there are.
  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(1);
  rows->setDefaultSectionSize(fontMetrics().height() + 4);
  QHeaderView* columns = horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setHighlightSections(false);
  columns->setStretchLastSection(false);
  // The columns keep the width of the longest IPv4 address; a longer IPv6
  // one loses its middle, never its end.
  auto* addresses = new MiddleElideDelegate(this);
  setItemDelegateForColumn(kSourceColumn, addresses);
  setItemDelegateForColumn(kDestinationColumn, addresses);
  // The selected row stays as visible when the list loses the focus.
  QPalette colours = palette();
  colours.setColor(QPalette::Inactive, QPalette::Highlight,
                   colours.color(QPalette::Active, QPalette::Highlight));
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   colours.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(colours);

  frame_timer_.setSingleShot(true);
  frame_timer_.setInterval(kFrameMilliseconds);
  connect(&frame_timer_, &QTimer::timeout, this, &PacketListView::FlushPendingRows);
}

PacketListView::~PacketListView() { frame_timer_.stop(); }

void PacketListView::SetPacketModel(PacketListModel* model) {
  frame_timer_.stop();
  model_ = model;
  setModel(model);
  if (model == nullptr) return;
  for (int column = 0; column < PacketListModel::ColumnCount; ++column) {
    setColumnWidth(column, PreferredColumnWidth(column));
  }
}

int PacketListView::PreferredColumnWidth(int column) const {
  // The designed widths suit a small dialog font; where the desktop's font
  // is larger, a column still shows "23:59:59.999" or "255.255.255.255"
  // instead of cutting it.
  const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 3);
  const int widest = fontMetrics().horizontalAdvance(
                         QString::fromLatin1(PacketListModel::ColumnWidestText(column))) +
                     padding;
  return std::max(PacketListModel::ColumnWidth(column), widest);
}

int PacketListView::ColumnsWidth() const {
  int total = 0;
  for (int column = 0; column < PacketListModel::ColumnCount; ++column) {
    total += model_ != nullptr ? columnWidth(column) : PreferredColumnWidth(column);
  }
  return total;
}

void PacketListView::NoteStoreChanged() {
  if (model_ == nullptr) return;
  model_->NoteStoreChanged();
  if (!frame_timer_.isActive()) frame_timer_.start();
}

int PacketListView::SelectedRow() const {
  if (selectionModel() == nullptr) return -1;
  const QItemSelection selection = selectionModel()->selection();
  return selection.isEmpty() ? -1 : selection.first().top();
}

void PacketListView::FlushPendingRows() {
  frame_timer_.stop();
  if (model_ == nullptr || !model_->HasPending()) return;
  QItemSelectionModel* selection = selectionModel();
  updating_ = true;
  try {
    const int selected = SelectedRow();
    const std::uint64_t record = model_->RecordAt(std::max(selected, 0));
    model_->ApplyPending();
    if (selected >= 0) {
      // The view itself may have moved the selection to a neighbour when
      // rows went, so it is put on its record either way.
      const int row = model_->RowOf(record);
      if (row >= 0) {
        const QModelIndex index = model_->index(row, 0);
        if (SelectedRow() != row) {
          selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
      } else {
        selection->clear();
        emit SelectedRecordGone();
      }
    }
  } catch (...) {
    selection->clear();
    emit SelectedRecordGone();
  }
  updating_ = false;
  if (autoscroll_) scrollToBottom();
  emit RowsFlushed();
}

void PacketListView::Clear() {
  frame_timer_.stop();
  if (model_ != nullptr) model_->Clear();
}

void PacketListView::selectionChanged(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  if (updating_) return;
  if (!selected.isEmpty()) {
    emit RowSelectionChanged(selected.first().top(), true);
  } else if (!deselected.isEmpty()) {
    emit RowSelectionChanged(deselected.first().top(), false);
  }
}

}  // namespace lumacap
