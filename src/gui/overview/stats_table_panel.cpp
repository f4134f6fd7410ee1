/*
 * Builds and wires one overview table widget. The filter box feeds the sort proxy and the view
 * shows the proxy. The count label, Copy and Save as CSV all read rows through the proxy, so they
 * follow the shown filter and order. Row texts always come from the model's Cells after a proxy
 * row is mapped to its source row. Across a model reset, the selection is kept by row identity,
 * and the scroll value is put back once the view has laid out the new rows.
 */
#include "gui/overview/stats_table_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "core/atomic_file_writer.h"
#include "gui/export_dialog.h"
#include "gui/local_text.h"
#include "gui/message_box.h"
#include "gui/overview/stats_sort_proxy.h"
#include "gui/overview/stats_table_model.h"
#include "gui/wait_cursor.h"

namespace lumacap {

StatsTablePanel::StatsTablePanel(StatsTableModel* model, int sort_column, const QString& csv_name,
                                 QWidget* parent)
    : QWidget(parent), model_(model), last_csv_(csv_name) {
  // By default this asks with the file dialog; a test may replace the function before Save is
  // pressed.
  AskCsvFileName = [this](const QString& proposed) {
    return AskSaveFileName(
        this,
        {QStringLiteral("Save as CSV"), QStringLiteral("Comma separated values file (*.csv)"),
         QStringLiteral("csv")},
        proposed);
  };

  proxy_ = new StatsSortProxy(model, this);

  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("Filter"));
  filter_->setPlaceholderText(QStringLiteral("Filter: rows holding this text in any column"));
  filter_->setClearButtonEnabled(true);
  copy_ = new QPushButton(QStringLiteral("&Copy"), this);
  copy_->setToolTip(
      QStringLiteral("Copy the selected rows (every row shown when none is selected) with the "
                     "header, tab-separated"));
  save_ = new QPushButton(QStringLiteral("Save as CS&V..."), this);
  save_->setToolTip(QStringLiteral("Save every row shown to a CSV file"));
  count_ = new QLabel(this);

  view_ = new QTableView(this);
  view_->setModel(proxy_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setWordWrap(false);
  view_->setSortingEnabled(true);
  // The largest values come first on the given column; clicking a header re-sorts through the
  // proxy's lessThan.
  view_->sortByColumn(sort_column, Qt::DescendingOrder);
  QHeaderView* rows = view_->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // Every row is one text line plus 4 pixels high, and the height is fixed, so rows are never
  // sized to their contents.
  rows->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  view_->horizontalHeader()->setStretchLastSection(true);
  view_->horizontalHeader()->setSectionsMovable(true);

  auto* tools = new QHBoxLayout;
  tools->addWidget(filter_, 1);
  tools->addWidget(count_);
  tools->addWidget(copy_);
  tools->addWidget(save_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(tools);
  layout->addWidget(view_, 1);

  // The count is refreshed after the proxy has filtered, so it reads the new number of shown rows.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    proxy_->SetFilterText(text);
    UpdateCount();
  });
  connect(copy_, &QPushButton::clicked, this, [this] {
    // Any exception stops the copy inside this slot and goes no further.
    try {
      CopyRows();
    } catch (...) {
      // Nothing copied; the clipboard is as it was.
    }
  });
  connect(save_, &QPushButton::clicked, this, [this] {
    try {
      // SaveCsv reports its own write failures, so only exceptions from outside the write end
      // here, silently.
      SaveCsv();
    } catch (...) {
    }
  });
  connect(view_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    const QModelIndex source = proxy_->mapToSource(index);
    // The signal carries the model's row, not the shown row, so a listener can find the record
    // whatever the filter or sort.
    if (source.isValid()) emit RowActivated(source.row());
  });
  // Remembering runs before the old rows go and restoring after the new ones are in, both on the
  // model's own reset signals.
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
          &StatsTablePanel::RememberSelection);
  connect(model_, &QAbstractItemModel::modelReset, this, &StatsTablePanel::RestoreSelection);
  // Inserts and removals on the proxy, including those the filter causes, and its resets all
  // refresh the count.
  for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(proxy_, signal, this, [this] { UpdateCount(); });
  }
  connect(proxy_, &QAbstractItemModel::modelReset, this, [this] { UpdateCount(); });
  UpdateCount();
}

void StatsTablePanel::UpdateCount() {
  const int shown = proxy_->rowCount();
  const int all = model_->rowCount();
  // With 120 rows and 30 passing the filter this reads "30 of 120 rows"; with all shown it reads
  // "120 rows". The folded line counts as a row.
  count_->setText(shown == all ? QStringLiteral("%1 rows").arg(all)
                               : QStringLiteral("%1 of %2 rows").arg(shown).arg(all));
  // The columns fit the first rows; after that the user's widths stay.
  if (!sized_ && shown > 0) {
    sized_ = true;
    view_->resizeColumnsToContents();
  }
}

std::vector<std::string> StatsTablePanel::Headers() const {
  std::vector<std::string> headers;
  for (const QString& header : model_->Headers()) headers.push_back(header.toStdString());
  return headers;
}

TableRows StatsTablePanel::RowsOf(const std::vector<int>& proxy_rows) const {
  TableRows rows;
  rows.reserve(proxy_rows.size());
  for (const int row : proxy_rows) {
    // Each shown row is mapped to its source row, so the texts come from the model in shown order.
    rows.push_back(model_->Cells(proxy_->mapToSource(proxy_->index(row, 0)).row()));
  }
  return rows;
}

TableRows StatsTablePanel::ShownRows() const {
  // Proxy rows 0 to n-1 are taken in order, which is the shown order.
  std::vector<int> all(static_cast<std::size_t>(proxy_->rowCount()));
  for (std::size_t row = 0; row < all.size(); ++row) all[row] = static_cast<int>(row);
  return RowsOf(all);
}

TableRows StatsTablePanel::RowsToCopy() const {
  std::vector<int> selected;
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
    selected.push_back(index.row());
  }
  if (selected.empty()) return ShownRows();
  // Sorting the proxy row numbers puts the copied rows in shown order, whatever order they were
  // selected in.
  std::sort(selected.begin(), selected.end());
  return RowsOf(selected);
}

void StatsTablePanel::CopyRows() {
  WaitCursor wait;
  // The whole text is built before the clipboard is touched, so a failure while building leaves
  // the clipboard as it was.
  const std::string text = TabSeparatedText(Headers(), RowsToCopy());
  QApplication::clipboard()->setText(QString::fromStdString(text));
}

FileResult StatsTablePanel::WriteCsv(const QString& path) const {
  // The writer builds the file aside and Commit puts it in place; returning before Commit leaves
  // any file already at path as it was.
  AtomicFileWriter writer;
  // Addresses and names of the traffic seen: for their owner alone, as a
  // saved capture is.
  FileResult opened = writer.Open(LocalPath(path), AtomicFileWriter::NewFile::Private);
  // A file that cannot be opened passes its reason on unchanged for SaveCsv to show.
  if (!opened.ok) return opened;
  writer.Append(CsvText(Headers(), ShownRows()));
  return writer.Commit();
}

void StatsTablePanel::SaveCsv() {
  // With no asking function set, the save counts as cancelled.
  const QString chosen = AskCsvFileName ? AskCsvFileName(last_csv_) : QString();
  if (chosen.isEmpty()) return;
  // The chosen name is kept even when writing fails, so the next Save proposes it again.
  last_csv_ = chosen;
  WaitCursor wait;
  FileResult result;
  // Exceptions from writing become a failed result and reach the same message as an open or commit
  // failure.
  try {
    result = WriteCsv(chosen);
  } catch (const std::exception& e) {
    result = {false, e.what()};
  }
  if (result.ok) return;
  // The normal cursor comes back before the message box waits for the user.
  wait.Restore();
  ShowMessageBox(this, QMessageBox::Warning,
                 QStringLiteral("The table was not saved to ") + QDir::toNativeSeparators(chosen) +
                     QStringLiteral(": ") + FromLocal(result.reason) +
                     QStringLiteral(".\nChoose another file or folder and save again."));
}

std::vector<int> StatsTablePanel::SourceRowsOnScreen() const {
  std::vector<int> rows;
  if (proxy_->rowCount() == 0) return rows;
  int first = view_->rowAt(0);
  // The viewport's last pixel row; rowAt gives -1 there when the rows end above it, and then the
  // last shown row ends the range.
  int last = view_->rowAt(view_->viewport()->height() - 1);
  if (first < 0) first = 0;
  if (last < 0) last = proxy_->rowCount() - 1;
  for (int row = first; row <= last; ++row) {
    rows.push_back(proxy_->mapToSource(proxy_->index(row, 0)).row());
  }
  return rows;
}

void StatsTablePanel::RememberSelection() {
  // Identities are kept instead of row numbers because a reset can reorder or drop rows; the
  // folded line's empty identity is never kept.
  remembered_.clear();
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
    const QByteArray identity = model_->RowIdentity(proxy_->mapToSource(index).row());
    if (!identity.isEmpty()) remembered_.insert(identity);
  }
  // The scroll position is read here, before the reset changes the view's row count.
  remembered_scroll_ = view_->verticalScrollBar()->value();
}

void StatsTablePanel::RestoreSelection() {
  if (!remembered_.isEmpty()) {
    QItemSelection selection;
    // This is the last column's number, so each selected range spans a whole row.
    const int columns = model_->columnCount() - 1;
    for (int row = 0; row < model_->rowCount(); ++row) {
      if (!remembered_.contains(model_->RowIdentity(row))) continue;
      // A row now hidden by the filter maps to an invalid index and is skipped.
      const QModelIndex at = proxy_->mapFromSource(model_->index(row, 0));
      if (at.isValid()) selection.select(at, proxy_->index(at.row(), columns));
    }
    // ClearAndSelect replaces whatever selection the reset left behind.
    view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    remembered_.clear();
  }
  // Once the view has laid the new rows out and knows its scroll range.
  QTimer::singleShot(0, view_, [view = view_, value = remembered_scroll_] {
    view->verticalScrollBar()->setValue(value);
  });
}

}  // namespace lumacap
