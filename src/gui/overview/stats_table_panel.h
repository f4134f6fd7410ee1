#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/file_result.h"
#include "gui/overview/table_text.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace lumacap {

class StatsSortProxy;
class StatsTableModel;

// One of the overview's tables with its tools: a filter box (rows holding
// the text in any cell), the sortable table, and Copy and Save as CSV,
// which take the rows as shown (filtered and sorted).
class StatsTablePanel : public QWidget {
  Q_OBJECT

 public:
  // sort_column: sorted by it, largest first, until the user sorts
  // otherwise; csv_name: the file name Save as CSV first proposes.
  StatsTablePanel(StatsTableModel* model, int sort_column, const QString& csv_name,
                  QWidget* parent = nullptr);

  StatsTableModel* Model() const { return model_; }
  StatsSortProxy* Proxy() const { return proxy_; }
  QTableView* View() const { return view_; }
  QLineEdit* FilterBox() const { return filter_; }
  QPushButton* CopyButton() const { return copy_; }
  QPushButton* SaveButton() const { return save_; }
  QLabel* CountLabel() const { return count_; }

  // Every row shown, in its shown order; and the selected ones (every row
  // shown when none is selected).
  TableRows ShownRows() const;
  TableRows RowsToCopy() const;
  std::vector<std::string> Headers() const;
  // Copy: the rows to copy with the header, tab-separated, to the clipboard.
  void CopyRows();
  // Save as CSV: asks for a file and writes every shown row there; a failure
  // is explained in a message box.
  void SaveCsv();
  // Writes the shown rows as CSV to `path`, replacing the file only when
  // all of it was written.
  FileResult WriteCsv(const QString& path) const;
  // Asks where to save, proposing a name; empty: cancelled. The real file
  // dialog unless a test answers in its place.
  std::function<QString(const QString& proposed)> AskCsvFileName;

  // The model's rows on screen, top to bottom.
  std::vector<int> SourceRowsOnScreen() const;

 signals:
  // A row was double-clicked: its row in the model.
  void RowActivated(int source_row);

 private:
  TableRows RowsOf(const std::vector<int>& proxy_rows) const;
  void UpdateCount();
  // A reset of the model (many rows gone at once) keeps the selection and
  // the scroll position.
  void RememberSelection();
  void RestoreSelection();

  StatsTableModel* model_;
  StatsSortProxy* proxy_ = nullptr;
  QTableView* view_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* count_ = nullptr;
  QString last_csv_;
  bool sized_ = false;
  QSet<QByteArray> remembered_;
  int remembered_scroll_ = 0;
};

}  // namespace lumacap
