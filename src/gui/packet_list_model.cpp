#include "gui/packet_list_model.h"

#include <algorithm>
#include <array>

#include "core/names/host_names.h"
#include "core/packet_columns.h"
#include "core/packet_pipeline.h"
#include "core/payload_text.h"
#include "gui/program_text.h"

namespace lumacap {

namespace {

// How the view lays out each column; the captions and texts are the
// engine's (core/packet_columns.h) but Program's.
struct ColumnInfo {
  int width;
  Qt::Alignment alignment;
  const char* widest;
};

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kCentre = Qt::AlignHCenter | Qt::AlignVCenter;

const std::array<ColumnInfo, PacketListModel::ColumnCount + 1> kColumns{{
    {80, kLeft, "23:59:59.999"},
    {105, kCentre, "255.255.255.255"},
    {105, kCentre, "255.255.255.255"},
    {45, kCentre, "65535"},
    {55, kCentre, "(255)"},
    {130, kLeft, "firefox (4194304)"},
    {500, kLeft, ""},
    {110, kLeft, "192.168.100.100:eth0"},
}};

constexpr const char* kProgramCaption = "Program";
// Not "Source": that column is the source address.
constexpr const char* kCaptureSourceCaption = "Capture source";

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsAddressColumn(int column) {
  return column == PacketListModel::kSourceColumn || column == PacketListModel::kDestinationColumn;
}

}  // namespace

PacketListModel::PacketListModel(PacketList& store, const ProgramTable* programs, QObject* parent)
    : QAbstractTableModel(parent), store_(store), programs_(programs) {
  const auto locked = store_.LockList();
  view_removed_ = pending_removed_ = locked.Removed();
  pending_count_ = locked.Count();
}

int PacketListModel::CoreColumn(int column) {
  if (column >= 0 && column < kProgramColumn) return column;
  return column == kInfoColumn ? kProgramColumn : -1;
}

const char* PacketListModel::ColumnCaption(int column) {
  if (column == kProgramColumn) return kProgramCaption;
  if (column == kCaptureSourceColumn) return kCaptureSourceCaption;
  // The captions are literals: their views end in a NUL.
  return lumacap::ColumnCaption(CoreColumn(column)).data();
}

int PacketListModel::ColumnWidth(int column) {
  return column >= 0 && column <= kCaptureSourceColumn
             ? kColumns[static_cast<std::size_t>(column)].width
             : 0;
}

Qt::Alignment PacketListModel::ColumnAlignment(int column) {
  return column >= 0 && column <= kCaptureSourceColumn
             ? kColumns[static_cast<std::size_t>(column)].alignment
             : kLeft;
}

const char* PacketListModel::ColumnWidestText(int column) {
  return column >= 0 && column <= kCaptureSourceColumn
             ? kColumns[static_cast<std::size_t>(column)].widest
             : "";
}

int PacketListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : view_count_;
}

int PacketListModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return several_sources_ ? ColumnCount + 1 : ColumnCount;
}

std::int64_t PacketListModel::StoreIndex(int row, const PacketList::Locked& locked) const {
  // Both counts only grow, and the view never runs ahead of the store, but a
  // row whose record was trimmed since the last batch maps below 0.
  const auto absolute = static_cast<std::int64_t>(view_removed_) + row;
  const auto index = absolute - static_cast<std::int64_t>(locked.Removed());
  return index >= 0 && index < locked.Count() ? index : -1;
}

QVariant PacketListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= view_count_ || index.column() >= columnCount()) return {};
  if (role == Qt::TextAlignmentRole) return static_cast<int>(ColumnAlignment(index.column()));
  if (role == Qt::ToolTipRole && show_names_ && IsAddressColumn(index.column())) {
    // Under a name, the address it stands for.
    const auto locked = store_.LockList();
    const listview_data* record = locked.Get(StoreIndex(index.row(), locked));
    if (record == nullptr || NameIn(*record, index.column()).isEmpty()) return {};
    ColumnDigits digits;
    return Latin1(ColumnText(*record, CoreColumn(index.column()), digits));
  }
  if (role != Qt::DisplayRole) return {};

  if (index.column() == kProgramColumn) {
    const std::shared_ptr<const ProgramInfo> program = Program(index.row());
    return program ? ShownProgramText(program->text) : QString();
  }
  const auto locked = store_.LockList();
  const listview_data* record = locked.Get(StoreIndex(index.row(), locked));
  if (record == nullptr) return QString();
  if (index.column() == kCaptureSourceColumn) {
    return SourceNameOf(*record, RecordAt(index.row()));
  }
  if (show_names_ && IsAddressColumn(index.column())) {
    const QString name = NameIn(*record, index.column());
    if (!name.isEmpty()) return name;
  }
  ColumnDigits digits;  // filled only for a number column
  return Latin1(ColumnText(*record, CoreColumn(index.column()), digits));
}

QVariant PacketListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(ColumnCaption(section));
  if (role == Qt::TextAlignmentRole) return static_cast<int>(ColumnAlignment(section));
  return {};
}

Qt::ItemFlags PacketListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void PacketListModel::NoteStoreChanged() {
  const auto locked = store_.LockList();
  pending_removed_ = locked.Removed();
  pending_count_ = locked.Count();
}

bool PacketListModel::HasPending() const {
  return pending_removed_ != view_removed_ || pending_count_ != view_count_;
}

void PacketListModel::ApplyPending() {
  if (!HasPending()) return;
  // The store's state as the last hand-off saw it, read once.
  const std::uint64_t removed = pending_removed_;
  const int count = pending_count_;
  if (removed < view_removed_) {
    // Cannot happen while the counts only grow; should it, start afresh
    // rather than show rows that point at the wrong records.
    beginResetModel();
    view_removed_ = removed;
    view_count_ = count;
    endResetModel();
    return;
  }
  const int front = static_cast<int>(
      std::min<std::uint64_t>(removed - view_removed_, static_cast<std::uint64_t>(view_count_)));
  if (front > 0) {
    beginRemoveRows({}, 0, front - 1);
    view_count_ -= front;
    view_removed_ += static_cast<std::uint64_t>(front);
    endRemoveRows();
  }
  // Everything the view held is gone and more: the view is empty and starts
  // at the store's front.
  if (view_removed_ < removed) view_removed_ = removed;

  const std::int64_t store_end = static_cast<std::int64_t>(removed) + count;
  const std::int64_t view_end = static_cast<std::int64_t>(view_removed_) + view_count_;
  const std::int64_t appended = store_end - view_end;
  if (appended > 0) {
    beginInsertRows({}, view_count_, view_count_ + static_cast<int>(appended) - 1);
    view_count_ += static_cast<int>(appended);
    endInsertRows();
  } else if (appended < 0) {
    // The store holds fewer records than the view shows, which only a clear
    // the view was not told of can cause: drop the rows past the store.
    const int excess = static_cast<int>(-appended);
    beginRemoveRows({}, view_count_ - excess, view_count_ - 1);
    view_count_ -= excess;
    endRemoveRows();
  }
  ForgetGoneSources(false);
}

int PacketListModel::RowOf(std::uint64_t record) const {
  if (record < view_removed_ || record - view_removed_ >= static_cast<std::uint64_t>(view_count_)) {
    return -1;
  }
  return static_cast<int>(record - view_removed_);
}

void PacketListModel::Clear() {
  beginResetModel();
  store_.ClearPacketList();
  // A capture may store a record between the clear and this look; the next
  // batch shows it as row 0.
  {
    const auto locked = store_.LockList();
    pending_removed_ = view_removed_ = locked.Removed();
    pending_count_ = locked.Count();
  }
  view_count_ = 0;
  // The running capture's sources stay: its rows to come name them.
  ForgetGoneSources(true);
  endResetModel();
}

void PacketListModel::BeginSources(const std::vector<std::string>& names) {
  CaptureSources sources;
  {
    const auto locked = store_.LockList();
    sources.first = locked.Removed() + static_cast<std::uint64_t>(locked.Count());
  }
  for (const std::string& name : names) {
    sources.names << QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
  }
  // A capture that stored nothing leaves no rows to name.
  while (!sources_.empty() && sources_.back().first >= sources.first) sources_.pop_back();
  sources_.push_back(std::move(sources));
  ForgetGoneSources(false);
}

void PacketListModel::ForgetGoneSources(bool in_reset) {
  // Every record before pending_removed_ has left the store, and the view
  // drops it at its next batch at the latest.
  const std::uint64_t listed_from = std::min(view_removed_, pending_removed_);
  std::size_t gone = 0;
  while (gone + 1 < sources_.size() && sources_[gone + 1].first <= listed_from) ++gone;
  sources_.erase(sources_.begin(), sources_.begin() + static_cast<std::ptrdiff_t>(gone));
  const bool several =
      std::any_of(sources_.begin(), sources_.end(),
                  [](const CaptureSources& each) { return each.names.size() > 1; });
  if (several == several_sources_) return;
  if (in_reset) {
    several_sources_ = several;
  } else if (several) {
    beginInsertColumns({}, kCaptureSourceColumn, kCaptureSourceColumn);
    several_sources_ = true;
    endInsertColumns();
  } else {
    beginRemoveColumns({}, kCaptureSourceColumn, kCaptureSourceColumn);
    several_sources_ = false;
    endRemoveColumns();
  }
}

QString PacketListModel::SourceNameOf(const listview_data& record,
                                      std::uint64_t record_place) const {
  // The last capture whose first record is not after this one; there are
  // only a few.
  for (auto each = sources_.rbegin(); each != sources_.rend(); ++each) {
    if (each->first <= record_place) return each->names.value(record.SourceIndex());
  }
  return {};
}

std::optional<std::string> PacketListModel::DetailText(int row) const {
  if (row < 0 || row >= view_count_) return std::nullopt;
  const auto locked = store_.LockList();
  const listview_data* record = locked.Get(StoreIndex(row, locked));
  if (record == nullptr) return std::nullopt;
  return PacketDetailText(*record);
}

std::shared_ptr<const ProgramInfo> PacketListModel::Program(int row) const {
  if (programs_ == nullptr || row < 0 || row >= view_count_) return nullptr;
  std::uint32_t number = ProgramTable::kNone;
  {
    const auto locked = store_.LockList();
    const listview_data* record = locked.Get(StoreIndex(row, locked));
    if (record == nullptr) return nullptr;
    number = record->Program();
  }
  // Asked without the store's lock: the table has its own.
  return programs_->Get(number);
}

QString PacketListModel::NameIn(const listview_data& record, int column) const {
  if (names_ == nullptr) return {};
  const TZQPacketData bytes = record.Captured();
  const std::optional<FlowView> flow =
      FlowOfDatagram(bytes.GetData(), static_cast<std::size_t>(std::max(bytes.GetDataLength(), 0)));
  if (!flow) return {};
  const std::uint8_t* address = column == kSourceColumn ? flow->source : flow->destination;
  return QString::fromStdString(names_->NameOf(MakeIpAddress(flow->version, address)));
}

void PacketListModel::SetShowHostNames(bool shown) {
  if (shown == show_names_) return;
  show_names_ = shown;
  NamesMayHaveChanged(0, view_count_ - 1);
}

bool PacketListModel::AddressesOf(int row, IpAddress& source, IpAddress& destination) const {
  if (row < 0 || row >= view_count_) return false;
  const auto locked = store_.LockList();
  const listview_data* record = locked.Get(StoreIndex(row, locked));
  if (record == nullptr) return false;
  const TZQPacketData bytes = record->Captured();
  const std::optional<FlowView> flow =
      FlowOfDatagram(bytes.GetData(), static_cast<std::size_t>(std::max(bytes.GetDataLength(), 0)));
  if (!flow) return false;
  source = MakeIpAddress(flow->version, flow->source);
  destination = MakeIpAddress(flow->version, flow->destination);
  return true;
}

void PacketListModel::NamesMayHaveChanged(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, view_count_ - 1);
  if (first > last) return;
  emit dataChanged(index(first, kSourceColumn), index(last, kDestinationColumn),
                   {Qt::DisplayRole, Qt::ToolTipRole});
}

void PacketListModel::ProgramsMayHaveChanged(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, view_count_ - 1);
  if (first > last) return;
  emit dataChanged(index(first, kProgramColumn), index(last, kProgramColumn), {Qt::DisplayRole});
}

}  // namespace lumacap
