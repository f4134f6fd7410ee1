#pragma once

#include "core/stats/traffic_stats.h"
#include "gui/overview/keyed_table_model.h"

namespace lumacap {

class HostNames;
class ProgramTable;

// The overview's conversations: one row per conversation of the snapshot,
// in the columns of ConversationHeaders(), then the folded "other" line.
class ConversationModel
    : public KeyedTableModel<Conversation, ConversationKey, ConversationKeyHash> {
 public:
  // `names` and `programs` outlive the model; either may be null.
  ConversationModel(const HostNames* names, const ProgramTable* programs, QObject* parent);

  // Takes the snapshot's conversations and folded line.
  void Update(const TrafficSnapshot& snapshot);
  // Empties the table.
  void Clear();

  std::vector<std::string> Cells(int row) const override;
  void AddressesOf(int row, std::vector<IpAddress>& out) const override;
  // The key of a row's conversation; false for the folded line or no row.
  bool KeyAt(int row, ConversationKey& key) const;

  // The columns whose sort values are not their texts.
  static constexpr int kAddressA = 0, kNameA = 1, kPortA = 2, kAddressB = 3, kNameB = 4, kPortB = 5,
                       kProtocol = 6, kFirstNumber = 7, kFirstSeen = 13, kDuration = 14;

 protected:
  ConversationKey KeyOf(const Conversation& item) const override { return item.key; }
  bool Same(const Conversation& before, const Conversation& now) const override;
  QVariant SortValue(int row, int column) const override;

 private:
  const HostNames* names_;
  const ProgramTable* programs_;
  // The folded line, as OtherConversationsCells takes it.
  TrafficSnapshot other_;
};

}  // namespace lumacap
