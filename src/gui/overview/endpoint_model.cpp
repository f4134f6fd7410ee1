/*
 * Feeds each snapshot's per-address counts to the keyed table model, keyed by address. The
 * snapshot's total for the other endpoints is kept in other_ for the folded line. Update compares
 * that total with the previous one before storing it, so the base model can tell whether the
 * folded row needs a change notice. Cells come from the shared row builders, and SortValue gives
 * typed values to the address, name and count columns.
 */
#include "gui/overview/endpoint_model.h"

#include "core/names/host_names.h"
#include "core/stats/stats_rows.h"

namespace lumacap {

namespace {

// All four counts must match: sent and received, datagrams and bytes. Names are not compared, so a
// name learnt later does not by itself mark the row as changed.
bool SameCount(const EndpointCount& x, const EndpointCount& y) {
  return x.sent.datagrams == y.sent.datagrams && x.sent.bytes == y.sent.bytes &&
         x.received.datagrams == y.received.datagrams && x.received.bytes == y.received.bytes;
}

}  // namespace

EndpointModel::EndpointModel(const HostNames* names, QObject* parent)
    : KeyedTableModel(EndpointHeaders(), {2, 3, 4, 5, 6, 7}, parent), names_(names) {}

void EndpointModel::Update(const TrafficSnapshot& snapshot) {
  const EndpointCount& other = snapshot.other_endpoints;
  // The folded line shows only when the other endpoints carried at least one datagram in either
  // direction.
  const bool has_other = other.sent.datagrams + other.received.datagrams != 0;
  const bool other_changed = !SameCount(other_, other);
  other_ = other;
  std::vector<EndpointItem> rows = snapshot.endpoints;
  Replace(std::move(rows), has_other, other_changed);
}

void EndpointModel::Clear() {
  other_ = EndpointCount{};
  Replace({}, false, false);
}

bool EndpointModel::Same(const EndpointItem& before, const EndpointItem& now) const {
  return SameCount(before.second, now.second);
}

std::vector<std::string> EndpointModel::Cells(int row) const {
  if (IsOther(row)) return OtherEndpointsCells(other_);
  if (row < 0 || row >= ItemCount()) return {};
  const EndpointItem& item = ItemAt(row);
  return EndpointCells(item.first, item.second, names_);
}

void EndpointModel::AddressesOf(int row, std::vector<IpAddress>& out) const {
  if (row >= 0 && row < ItemCount()) out.push_back(ItemAt(row).first);
}

QVariant EndpointModel::SortValue(int row, int column) const {
  const auto& [address, e] = ItemAt(row);
  switch (column) {
    case kAddress:
      return AddressSortValue(address);
    case kName:
      return QString::fromStdString(names_ != nullptr ? names_->NameOf(address) : "");
    case kFirstNumber:
      // The totals add both directions; 4 datagrams sent and 6 received sort as 10.
      return static_cast<qulonglong>(e.sent.datagrams + e.received.datagrams);
    case kFirstNumber + 1:
      return static_cast<qulonglong>(e.sent.bytes + e.received.bytes);
    case kFirstNumber + 2:
      return static_cast<qulonglong>(e.sent.datagrams);
    case kFirstNumber + 3:
      return static_cast<qulonglong>(e.sent.bytes);
    case kFirstNumber + 4:
      return static_cast<qulonglong>(e.received.datagrams);
    case kFirstNumber + 5:
      return static_cast<qulonglong>(e.received.bytes);
    // Any other column gets an invalid sort value, which the proxy's comparison treats as equal to
    // any other invalid value.
    default:
      return {};
  }
}

}  // namespace lumacap
