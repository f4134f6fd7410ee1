#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/packet_columns.h"
#include "core/packet_list.h"
#include "core/program_table.h"
#include "core/stats/traffic_key.h"

namespace lumacap {

class HostNames;

// The packet list as the view sees it: a table over the capture store that
// holds no texts, only a row count, and fetches a record's texts when a row
// is painted.
//
// The store changes on the capture thread, once per datagram; telling the
// view of every single row would make it lay out and repaint between two
// datagrams and cap a capture at a few hundred datagrams per second. So the
// hand-off only notes the store's state (NoteStoreChanged) and the view hears
// of all rows that left the front and all rows appended since the last frame
// in one batch (ApplyPending). Rows removed at the front go through
// beginRemoveRows, so the selection model moves a selection with its record
// and drops it when its record is gone.
//
// A row keeps showing the record it was told of: row i is the record that
// was (removed-at-last-batch + i)-th since the store was made. Between two
// batches, a row whose record was trimmed shows empty texts instead of a
// neighbour's.
//
// The columns are the engine's (core/packet_columns.h) with one of the
// window's own, Program, before Info: the program on this host that sent or
// received the row, from the capture's ProgramTable. A live row's program
// is looked up beside the capture and may be known only after the row was
// painted; the view repaints it (ProgramsMayHaveChanged).
//
// While the list holds rows of a capture of several sources, a last column,
// Capture source, names each row's source ("lo", "web1:eth0"); it is there
// only then (columnCount grows by one). The names are kept per capture, so
// rows kept from an earlier capture still name theirs; a row's cell looks
// its name up by the record's source number when it is painted.
//
// With host names shown, the Source and Destination cells show the name of
// their address where one is known (the address is the cell's tool tip);
// the engine's texts, which the export and the payload pane take, keep the
// addresses.
class PacketListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int ColumnCount = kColumnCount + 1;
  static constexpr int kSourceColumn = 1;
  static constexpr int kDestinationColumn = 2;
  static constexpr int kProgramColumn = 5;
  static constexpr int kInfoColumn = 6;
  // After Info: present only while rows of several sources are listed.
  static constexpr int kCaptureSourceColumn = ColumnCount;

  // `programs`, which the rows' program numbers name, outlives the model;
  // null: the Program column stays empty.
  explicit PacketListModel(PacketList& store, const ProgramTable* programs = nullptr,
                           QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Notes the store's count and how many records left its front; cheap, run
  // once per stored datagram.
  void NoteStoreChanged();
  // Whether the view is behind the store as last noted.
  bool HasPending() const;
  // Tells the view of the rows removed at the front and appended at the end
  // since the last batch.
  void ApplyPending();

  // Names the record a row shows (its place among all records ever stored),
  // so that its row can be found again after a batch.
  std::uint64_t RecordAt(int row) const { return view_removed_ + static_cast<std::uint64_t>(row); }
  // The row that shows the record now, or -1 when it has left the view.
  int RowOf(std::uint64_t record) const;

  // Empties the store and the view together.
  void Clear();

  // The records stored from now on come from a capture of these sources,
  // named by number as the records' SourceIndex() counts them (a file's or
  // a single source's capture: one name or none). Call before the capture
  // stores its first record. The Capture source column appears when rows of
  // several sources are listed, and goes once they all have left the list.
  void BeginSources(const std::vector<std::string>& names);
  // Whether the Capture source column is there.
  bool CaptureSourceShown() const { return several_sources_; }

  // The detail text of the row's record; nothing when the row has no record
  // (its record left the store since the view was last told).
  std::optional<std::string> DetailText(int row) const;
  // The program of the row's record; null while it is not known, when it is
  // nobody's, or when the row has no record.
  std::shared_ptr<const ProgramInfo> Program(int row) const;
  // Tells the view that the Program cells of rows first .. last may show
  // something new (a look-up has answered since they were painted).
  void ProgramsMayHaveChanged(int first, int last);

  // The names the address cells show while SetShowHostNames is on; `names`
  // outlives the model (null: none).
  void SetHostNames(const HostNames* names) { names_ = names; }
  void SetShowHostNames(bool shown);
  bool ShowHostNames() const { return show_names_; }
  // The addresses of the row's record; false when the row has no record
  // or its header does not decode.
  bool AddressesOf(int row, IpAddress& source, IpAddress& destination) const;
  // Tells the view that the address cells of rows first .. last may show
  // a name that has become known.
  void NamesMayHaveChanged(int first, int last);

  // The engine's column (core/packet_columns.h) a column shows; -1 for
  // Program, which is the window's own.
  static int CoreColumn(int column);
  // Column captions, widths in pixels and alignments (Capture source's too).
  static const char* ColumnCaption(int column);
  static int ColumnWidth(int column);
  static Qt::Alignment ColumnAlignment(int column);
  // The longest text a column usually shows (empty for Info).
  static const char* ColumnWidestText(int column);

 private:
  // The store index of a row's record, or -1 when it is no longer stored.
  std::int64_t StoreIndex(int row, const PacketList::Locked& locked) const;

  // The Capture source cell of a record shown at absolute place `record`.
  QString SourceNameOf(const listview_data& record, std::uint64_t record_place) const;
  // Forgets the names of captures none of whose rows are listed any more
  // (the last capture's stay: it may still store rows), and adds or removes
  // the Capture source column to match. `in_reset`: inside a model reset,
  // which tells the view of the columns itself.
  void ForgetGoneSources(bool in_reset);

  // The host name an address cell shows; empty when none is known.
  QString NameIn(const listview_data& record, int column) const;

  PacketList& store_;
  const ProgramTable* programs_;
  const HostNames* names_ = nullptr;
  bool show_names_ = false;
  // What the view was told: row 0 is the record after the first
  // view_removed_ records ever stored; view_count_ rows.
  std::uint64_t view_removed_ = 0;
  int view_count_ = 0;
  // The sources of each capture whose rows may be listed, oldest first:
  // records from `first` (counted as RecordAt does) on name theirs in
  // `names` until the next capture's first.
  struct CaptureSources {
    std::uint64_t first = 0;
    QStringList names;
  };
  std::vector<CaptureSources> sources_;
  bool several_sources_ = false;
  // The store's state at the last hand-off.
  std::uint64_t pending_removed_ = 0;
  int pending_count_ = 0;
};

}  // namespace lumacap
