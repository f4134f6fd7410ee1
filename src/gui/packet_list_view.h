#pragma once

#include <QTableView>
#include <QTimer>

class QAction;
class QMenu;

namespace lumacap {

class PacketListModel;

// The packet list as the user sees it: a table over PacketListModel that
// follows the capture in frames.
//
// The capture's hand-off (NoteStoreChanged) only notes the store's state;
// once per frame the view hears of every row trimmed at the front and every
// row appended since the last frame in one batch (FlushPendingRows). A
// repaint or relayout per datagram would cap a capture at a few hundred
// datagrams per second. The batch carries the selection with its record,
// drops it when the record left the store, and scrolls to the end when
// Autoscroll is on.
//
// A live row's program may be named after the row was painted; while a
// capture names programs, the view repaints the Program cells of the rows
// on screen every kProgramRefreshMilliseconds, whatever the rate of rows.
// The header's context menu shows or hides the Program column. The model's
// Capture source column, there only while rows of several sources are
// listed, is sized as it comes.
class PacketListView : public QTableView {
  Q_OBJECT

 public:
  // How long the view may lag behind the store.
  static constexpr int kFrameMilliseconds = 30;
  // The address columns, whose texts are elided in the middle.
  static constexpr int kSourceColumn = 1;
  static constexpr int kDestinationColumn = 2;
  // How often the Program cells on screen are repainted while programs are
  // being named: a look-up answers within a few to about 250 ms.
  static constexpr int kProgramRefreshMilliseconds = 250;

  explicit PacketListView(QWidget* parent = nullptr);
  ~PacketListView() override;

  PacketListView(const PacketListView&) = delete;
  PacketListView& operator=(const PacketListView&) = delete;

  // Shows the model's rows and sizes the columns; null detaches the view,
  // which then fetches nothing (before the store goes away).
  void SetPacketModel(PacketListModel* model);

  // The hand-off, once per stored record: notes the store's state; the view
  // follows at the next frame.
  void NoteStoreChanged();
  // Tells the view now of everything noted since the last frame.
  void FlushPendingRows();
  // Empties the store and the view together; nothing noted before survives.
  void Clear();

  // The selected row, or -1.
  int SelectedRow() const;

  // True while a batch changes the rows and the selection: the selection
  // changes it causes are not the user's.
  bool Updating() const { return updating_; }
  void SetUpdating(bool updating) { updating_ = updating; }

  bool Autoscroll() const { return autoscroll_; }
  void SetAutoscroll(bool on) { autoscroll_ = on; }

  // The width of all columns side by side, without the frame or a scroll
  // bar.
  int ColumnsWidth() const;

  // Whether the Program column is shown; the header's context menu sets it
  // too (its checkable "Program" item).
  bool ProgramColumnShown() const { return program_column_shown_; }
  void SetProgramColumnShown(bool shown);
  // The header's context menu and its "Program" item.
  QMenu* HeaderMenu() const { return header_menu_; }
  QAction* ProgramColumnAction() const { return program_column_action_; }

  // While on (a live capture naming its rows' programs), the Program cells
  // on screen are repainted every kProgramRefreshMilliseconds; turned off,
  // once more at once.
  void SetFollowingPrograms(bool on);
  // Repaints the Program cells of the rows on screen now.
  void RefreshPrograms();
  // Repaints the address cells of the rows on screen while they show host
  // names: a name may have become known since.
  void RefreshNames();

  // The rows on screen, first and last; false when there are none.
  bool RowsOnScreen(int& first, int& last) const;

 signals:
  // The user selected a row (selected true) or took its selection away.
  void RowSelectionChanged(int row, bool selected);
  // A batch took the selection away: its record left the store.
  void SelectedRecordGone();
  // A batch reached the view.
  void RowsFlushed();
  // The Program cells on screen were repainted: a program may have become
  // known since.
  void ProgramsRefreshed();

 protected:
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  // A column's width: its designed width, or wider where the desktop's font
  // needs more for the column's longest usual text.
  int PreferredColumnWidth(int column) const;
  // Widens the address columns to the longest address on screen, up to a
  // whole IPv6 address; never a column the user has sized.
  void WidenAddressColumns();
  // A header section resized: by the user unless the view is sizing it.
  void NoteSectionResized(int column);
  PacketListModel* model_ = nullptr;
  QMetaObject::Connection columns_inserted_;
  QTimer frame_timer_;
  QTimer program_timer_;
  bool program_column_shown_ = true;
  QMenu* header_menu_ = nullptr;
  QAction* program_column_action_ = nullptr;
  bool updating_ = false;
  bool autoscroll_ = false;
  // The view is setting a width itself; and the columns the user sized,
  // which keep their width.
  bool sizing_ = false;
  bool user_sized_[2] = {false, false};
};

}  // namespace lumacap
