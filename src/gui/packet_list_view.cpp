#include "gui/packet_list_view.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <cstdint>
#include <utility>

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
  // Info takes the room up to the window's edge.
  columns->setStretchLastSection(true);
  // The address columns start at the width of the longest IPv4 address and
  // widen for the longer IPv6 ones shown (WidenAddressColumns); where there
  // is no room, an address loses its middle, never its end.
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

  connect(columns, &QHeaderView::sectionResized, this,
          [this](int column, int, int) { NoteSectionResized(column); });
  // Rows scrolled into sight may hold longer addresses.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { WidenAddressColumns(); });

  // Right-click on the header: which of the optional columns show.
  header_menu_ = new QMenu(this);
  header_menu_->setObjectName(QStringLiteral("HeaderMenu"));
  program_column_action_ = header_menu_->addAction(QStringLiteral("Program"));
  program_column_action_->setCheckable(true);
  program_column_action_->setChecked(program_column_shown_);
  connect(program_column_action_, &QAction::toggled, this, &PacketListView::SetProgramColumnShown);
  columns->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(columns, &QHeaderView::customContextMenuRequested, this, [this, columns](QPoint at) {
    // The header gives the place in its viewport's coordinates.
    header_menu_->popup(columns->viewport()->mapToGlobal(at));
  });

  frame_timer_.setSingleShot(true);
  frame_timer_.setInterval(kFrameMilliseconds);
  connect(&frame_timer_, &QTimer::timeout, this, &PacketListView::FlushPendingRows);
  program_timer_.setInterval(kProgramRefreshMilliseconds);
  connect(&program_timer_, &QTimer::timeout, this, &PacketListView::RefreshPrograms);
}

PacketListView::~PacketListView() {
  frame_timer_.stop();
  program_timer_.stop();
}

void PacketListView::SetPacketModel(PacketListModel* model) {
  frame_timer_.stop();
  disconnect(columns_inserted_);
  model_ = model;
  setModel(model);
  if (model == nullptr) return;
  sizing_ = true;
  for (int column = 0; column < model->columnCount(); ++column) {
    setColumnWidth(column, PreferredColumnWidth(column));
  }
  sizing_ = false;
  // The Capture source column comes after Info, which reached the window's
  // edge as the last column: Info goes back to its own width so that the
  // new column is in sight.
  columns_inserted_ = connect(
      model, &PacketListModel::columnsInserted, this, [this](const QModelIndex&, int first, int) {
        if (first != PacketListModel::kCaptureSourceColumn) return;
        sizing_ = true;
        setColumnWidth(PacketListModel::kInfoColumn,
                       PreferredColumnWidth(PacketListModel::kInfoColumn));
        setColumnWidth(first, PreferredColumnWidth(first));
        sizing_ = false;
        // The selected row is selected across the new column too.
        const int selected = SelectedRow();
        if (selected < 0) return;
        const bool updating = std::exchange(updating_, true);
        selectionModel()->select(model_->index(selected, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        updating_ = updating;
      });
  user_sized_[0] = user_sized_[1] = false;
  // A new model brings every column back; the choice stays.
  setColumnHidden(PacketListModel::kProgramColumn, !program_column_shown_);
}

void PacketListView::SetProgramColumnShown(bool shown) {
  program_column_shown_ = shown;
  if (program_column_action_->isChecked() != shown) {
    const QSignalBlocker quiet(program_column_action_);
    program_column_action_->setChecked(shown);
  }
  if (model_ != nullptr) setColumnHidden(PacketListModel::kProgramColumn, !shown);
}

void PacketListView::SetFollowingPrograms(bool on) {
  if (on) {
    program_timer_.start();
  } else if (program_timer_.isActive()) {
    program_timer_.stop();
    // The answers that came in since the last repaint.
    RefreshPrograms();
  }
}

void PacketListView::RefreshPrograms() {
  int first = 0, last = -1;
  // A hidden column needs no repaint; the payload pane may still follow.
  if (program_column_shown_ && RowsOnScreen(first, last)) {
    model_->ProgramsMayHaveChanged(first, last);
  }
  emit ProgramsRefreshed();
}

void PacketListView::RefreshNames() {
  int first = 0, last = -1;
  if (model_ != nullptr && model_->ShowHostNames() && RowsOnScreen(first, last)) {
    model_->NamesMayHaveChanged(first, last);
    // A name may be wider than the address it stands for.
    WidenAddressColumns();
  }
}

bool PacketListView::RowsOnScreen(int& first, int& last) const {
  if (model_ == nullptr || model_->rowCount() == 0) return false;
  first = std::max(rowAt(0), 0);
  last = rowAt(viewport()->height() - 1);
  if (last < 0) last = model_->rowCount() - 1;
  return first <= last;
}

void PacketListView::NoteSectionResized(int column) {
  if (sizing_) return;
  if (column == kSourceColumn) user_sized_[0] = true;
  if (column == kDestinationColumn) user_sized_[1] = true;
}

void PacketListView::WidenAddressColumns() {
  int first = 0, last = -1;
  if (!RowsOnScreen(first, last)) return;
  // Only the rows on screen: what the user reads, at a cost that does not
  // grow with the capture.
  const QFontMetrics metrics = fontMetrics();
  const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 3);
  // A whole IPv6 address of the widest hex digit: eight groups of four.
  int digit = 0;
  for (const QChar c : QStringLiteral("0123456789abcdef")) {
    digit = std::max(digit, metrics.horizontalAdvance(c));
  }
  const int limit = 32 * digit + 7 * metrics.horizontalAdvance(QLatin1Char(':')) + padding;
  const int columns[2] = {kSourceColumn, kDestinationColumn};
  for (int which = 0; which < 2; ++which) {
    if (user_sized_[which]) continue;
    const int column = columns[which];
    int wanted = columnWidth(column);
    for (int row = first; row <= last && wanted < limit; ++row) {
      const QString text = model_->data(model_->index(row, column)).toString();
      // No IPv4 address is longer than the column's first width.
      if (text.size() <= 15) continue;
      wanted = std::max(wanted, std::min(metrics.horizontalAdvance(text) + padding, limit));
    }
    if (wanted > columnWidth(column)) {
      sizing_ = true;
      setColumnWidth(column, wanted);
      sizing_ = false;
    }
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
  const int columns = model_ != nullptr ? model_->columnCount() : PacketListModel::ColumnCount;
  for (int column = 0; column < columns; ++column) {
    if (column == PacketListModel::kProgramColumn && !program_column_shown_) continue;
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
  WidenAddressColumns();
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
