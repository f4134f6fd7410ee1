#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "gui/remote_capture_dialog.h"

class QListWidget;
class QPushButton;

namespace lumacap {

// One source the next capture can read: a local interface or a remembered
// remote host, named as the Interface menu names it.
struct SourceOffer {
  QString caption;        // "lo (127.0.0.1)", "Remote: web1:eth0 (over ssh)"
  std::string interface;  // the local interface's name, or the remote "ssh://..." source
  std::optional<RemoteChoice> remote;  // a remote host's, with its own remote command

  // The same source with the same remote command.
  bool SameSource(const SourceOffer& other) const;
};

// Interface > Several sources...: a check list of the sources offered; OK is
// enabled while at least one is checked. Chosen() keeps the list's order.
class SeveralSourcesDialog : public QDialog {
  Q_OBJECT

 public:
  // `checked`: the sources checked at first (those not offered are left out).
  SeveralSourcesDialog(std::vector<SourceOffer> offers, const std::vector<SourceOffer>& checked,
                       QWidget* parent = nullptr);

  // The checked sources, in the list's order.
  std::vector<SourceOffer> Chosen() const;

  QListWidget* ListSources = nullptr;
  QPushButton* BitBtnOK = nullptr;

 private:
  void UpdateOk();

  std::vector<SourceOffer> offers_;
};

}  // namespace lumacap
