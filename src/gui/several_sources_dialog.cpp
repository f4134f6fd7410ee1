/*
 * Shows the offered sources as a check list and returns the checked ones. The rows are made in the
 * order of offers_ and never reordered, so a row number indexes offers_ directly. SameSource
 * decides which offers start checked. UpdateOk runs once at construction and again on every item
 * change, and enables OK only while some row is checked.
 */
#include "gui/several_sources_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace lumacap {

// Two offers are equal when the interface text matches and either both are local, or both are
// remote with the same command words; captions and the other remote fields are not compared.
bool SourceOffer::SameSource(const SourceOffer& other) const {
  if (interface != other.interface || remote.has_value() != other.remote.has_value()) return false;
  return !remote || remote->command == other.remote->command;
}

SeveralSourcesDialog::SeveralSourcesDialog(std::vector<SourceOffer> offers,
                                           const std::vector<SourceOffer>& checked, QWidget* parent)
    : QDialog(parent), offers_(std::move(offers)) {
  setWindowTitle(QStringLiteral("Several sources"));
  auto* note =
      new QLabel(QStringLiteral("Capture from every source checked, into one list:"), this);
  note->setWordWrap(true);
  ListSources = new QListWidget(this);
  ListSources->setObjectName(QStringLiteral("ListSources"));
  for (const SourceOffer& offer : offers_) {
    auto* item = new QListWidgetItem(offer.caption, ListSources);
    // Rows are enabled and checkable but not selectable.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    const bool on = std::any_of(checked.begin(), checked.end(), [&offer](const SourceOffer& each) {
      return each.SameSource(offer);
    });
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  BitBtnOK = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(ListSources, &QListWidget::itemChanged, this, [this] { UpdateOk(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(note);
  layout->addWidget(ListSources);
  layout->addWidget(buttons);
  UpdateOk();
  setMinimumWidth(360);
}

std::vector<SourceOffer> SeveralSourcesDialog::Chosen() const {
  std::vector<SourceOffer> chosen;
  for (int row = 0; row < ListSources->count(); ++row) {
    if (ListSources->item(row)->checkState() == Qt::Checked) {
      // Row r is offers_[r], so the copies come out in list order.
      chosen.push_back(offers_[static_cast<std::size_t>(row)]);
    }
  }
  return chosen;
}

void SeveralSourcesDialog::UpdateOk() {
  bool any = false;
  for (int row = 0; row < ListSources->count() && !any; ++row) {
    any = ListSources->item(row)->checkState() == Qt::Checked;
  }
  // No checked row disables OK, e.g. after the last one is unchecked.
  BitBtnOK->setEnabled(any);
}

}  // namespace lumacap
