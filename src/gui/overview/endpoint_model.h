#pragma once

#include <utility>

#include "core/stats/traffic_stats.h"
#include "gui/overview/keyed_table_model.h"

namespace lumacap {

class HostNames;

using EndpointItem = std::pair<IpAddress, EndpointCount>;

// The overview's endpoints: one row per address of the snapshot, in the
// columns of EndpointHeaders(), then the "other" line of the ends of folded
// conversations beyond the bound.
class EndpointModel : public KeyedTableModel<EndpointItem, IpAddress, IpAddressHash> {
 public:
  // `names` outlives the model; null: no names.
  EndpointModel(const HostNames* names, QObject* parent);

  void Update(const TrafficSnapshot& snapshot);
  void Clear();

  std::vector<std::string> Cells(int row) const override;
  void AddressesOf(int row, std::vector<IpAddress>& out) const override;

  static constexpr int kAddress = 0, kName = 1, kFirstNumber = 2;

 protected:
  IpAddress KeyOf(const EndpointItem& item) const override { return item.first; }
  bool Same(const EndpointItem& before, const EndpointItem& now) const override;
  QVariant SortValue(int row, int column) const override;

 private:
  const HostNames* names_;
  EndpointCount other_;
};

}  // namespace lumacap
