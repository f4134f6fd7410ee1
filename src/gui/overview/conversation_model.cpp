/*
 * Feeds each snapshot's conversations to the keyed table model, which matches them by key against
 * the rows shown and changes, removes or appends rows. The snapshot's folded "other" line is kept
 * separately in other_ so that its cells can be built when asked for. Cells come from the shared
 * row builders, using the host names and the program table. SortValue gives typed values to the
 * columns whose order should not follow their text. Update compares the stored folded line before
 * overwriting it, and that comparison tells the base model whether the folded row needs a change
 * notice.
 */
#include "gui/overview/conversation_model.h"

#include "core/names/host_names.h"
#include "core/program_table.h"
#include "core/stats/stats_rows.h"

namespace lumacap {

namespace {

bool SameCount(const TrafficCount& x, const TrafficCount& y) {
  return x.datagrams == y.datagrams && x.bytes == y.bytes;
}

// Compares everything a row shows apart from its key: both directions' counts, the first and last
// times to the microsecond, and the program. A difference in any of them makes the base model
// announce the row as changed.
bool SameConversation(const Conversation& x, const Conversation& y) {
  return SameCount(x.a_to_b, y.a_to_b) && SameCount(x.b_to_a, y.b_to_a) &&
         x.first.sec == y.first.sec && x.first.usec == y.first.usec && x.last.sec == y.last.sec &&
         x.last.usec == y.last.usec && x.program == y.program;
}

// Turns a capture time into one signed microsecond count, so times sort and subtract as plain
// integers; 2 s and 500 µs gives 2000500.
qlonglong Microseconds(CaptureTime time) {
  return static_cast<qlonglong>(time.sec) * 1000000 + static_cast<qlonglong>(time.usec);
}

}  // namespace

// In the second list, columns 7 to 12 are kFirstNumber to kFirstNumber + 5, the six count columns
// handled in SortValue.
ConversationModel::ConversationModel(const HostNames* names, const ProgramTable* programs,
                                     QObject* parent)
    : KeyedTableModel(ConversationHeaders(), {kPortA, kPortB, 7, 8, 9, 10, 11, 12, kDuration},
                      parent),
      names_(names),
      programs_(programs) {}

void ConversationModel::Update(const TrafficSnapshot& snapshot) {
  // The folded line exists only when at least one conversation was folded into it.
  const bool has_other = snapshot.folded_conversations != 0;
  // This is worked out before other_ is overwritten below, because the old value is what the new
  // snapshot is compared against.
  const bool other_changed = !SameConversation(other_.other, snapshot.other) ||
                             other_.folded_conversations != snapshot.folded_conversations;
  other_.other = snapshot.other;
  other_.folded_conversations = snapshot.folded_conversations;
  // The rows are copied because Replace consumes its vector and the snapshot is const.
  std::vector<Conversation> rows = snapshot.conversations;
  Replace(std::move(rows), has_other, other_changed);
}

void ConversationModel::Clear() {
  // other_ is reset too, so a later snapshot's folded line is compared against an empty one.
  other_ = TrafficSnapshot{};
  Replace({}, false, false);
}

bool ConversationModel::Same(const Conversation& before, const Conversation& now) const {
  return SameConversation(before, now);
}

std::vector<std::string> ConversationModel::Cells(int row) const {
  // The folded line sits at row ItemCount(), past the items, so it must be tested before the range
  // check rejects it.
  if (IsOther(row)) return OtherConversationsCells(other_);
  if (row < 0 || row >= ItemCount()) return {};
  return ConversationCells(ItemAt(row), names_, programs_);
}

// Appends both ends of the row's conversation; the folded line and rows out of range add nothing.
// Duplicate addresses are left for the caller to drop.
void ConversationModel::AddressesOf(int row, std::vector<IpAddress>& out) const {
  if (row < 0 || row >= ItemCount()) return;
  out.push_back(ItemAt(row).key.A());
  out.push_back(ItemAt(row).key.B());
}

bool ConversationModel::KeyAt(int row, ConversationKey& key) const {
  if (row < 0 || row >= ItemCount()) return false;
  key = ItemAt(row).key;
  return true;
}

// Expects an item row, since ItemAt does no range check. Typed values let the sort proxy compare
// counts and times as numbers rather than as text.
QVariant ConversationModel::SortValue(int row, int column) const {
  const Conversation& c = ItemAt(row);
  // Both directions are summed for the total columns; 3 datagrams from A to B and 2 back give 5.
  const TrafficCount both{c.a_to_b.datagrams + c.b_to_a.datagrams, c.a_to_b.bytes + c.b_to_a.bytes};
  switch (column) {
    case kAddressA:
      return AddressSortValue(c.key.A());
    case kAddressB:
      return AddressSortValue(c.key.B());
    case kPortA:
      // A conversation without ports gives an invalid value, which the sort proxy places before
      // every port.
      return c.key.has_ports ? QVariant(static_cast<qulonglong>(c.key.port_a)) : QVariant();
    case kPortB:
      return c.key.has_ports ? QVariant(static_cast<qulonglong>(c.key.port_b)) : QVariant();
    case kFirstNumber:
      return static_cast<qulonglong>(both.datagrams);
    case kFirstNumber + 1:
      return static_cast<qulonglong>(both.bytes);
    case kFirstNumber + 2:
      return static_cast<qulonglong>(c.a_to_b.datagrams);
    case kFirstNumber + 3:
      return static_cast<qulonglong>(c.a_to_b.bytes);
    case kFirstNumber + 4:
      return static_cast<qulonglong>(c.b_to_a.datagrams);
    case kFirstNumber + 5:
      return static_cast<qulonglong>(c.b_to_a.bytes);
    case kFirstSeen:
      return Microseconds(c.first);
    case kDuration:
      // The duration is in microseconds: first seen at 10 s 0 µs and last at 12 s 250000 µs gives
      // 2250000.
      return Microseconds(c.last) - Microseconds(c.first);
    case kNameA:
    case kNameB: {
      // Without a name table, every name sorts as an empty string.
      const std::string name =
          names_ != nullptr ? names_->NameOf(column == kNameA ? c.key.A() : c.key.B()) : "";
      return QString::fromStdString(name);
    }
    case kProtocol:
      return QString::fromStdString(ProtocolText(c.key.version, c.key.protocol));
    // Any other column sorts by the text shown in it, with a bounds check on the column index.
    default: {
      const std::vector<std::string> cells = Cells(row);
      const auto at = static_cast<std::size_t>(column);
      return at < cells.size() ? QString::fromStdString(cells[at]) : QString();
    }
  }
}

}  // namespace lumacap
