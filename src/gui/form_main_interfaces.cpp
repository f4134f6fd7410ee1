// The main window's Interface menu: which interface the next capture opens.

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <algorithm>

#include "capture/host_interfaces.h"
#include "gui/form_main.h"

namespace lumacap {

namespace {

// "eth0 (192.168.1.10)"; an ampersand in a name is shown, not taken as the
// item's accelerator.
QString InterfaceCaption(const CaptureInterface& each) {
  QString caption =
      QString::fromLocal8Bit(each.name.data(), static_cast<qsizetype>(each.name.size()));
  caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
  QStringList addresses;
  for (const std::string& address : each.addresses) addresses << QString::fromStdString(address);
  return caption + QStringLiteral(" (") + addresses.join(QStringLiteral(", ")) + QLatin1Char(')');
}

}  // namespace

void TFormMain::RebuildInterfaceMenu() {
  const std::vector<CaptureInterface> found = ListCaptureInterfaces();
  // The chosen interface when it is there now, else Automatic.
  const bool chosen_is_there =
      std::any_of(found.begin(), found.end(),
                  [this](const CaptureInterface& each) { return each.name == ChosenInterface; });
  CaptureOptions.interface = chosen_is_there ? ChosenInterface : std::string();
  if (RemoteChosen && RemoteSource) CaptureOptions.interface = RemoteSource->source;

  for (QAction* old : InterfaceGroup->actions()) InterfaceGroup->removeAction(old);
  MainMenuInterface->clear();  // deletes the old items

  const auto add = [this](const QString& caption, const std::string& name) {
    QAction* item = MainMenuInterface->addAction(caption);
    item->setCheckable(true);
    item->setChecked(name == CaptureOptions.interface);
    InterfaceGroup->addAction(item);
    connect(item, &QAction::triggered, this, [this, name] {
      RemoteChosen = false;
      ChosenInterface = name;
      CaptureOptions.interface = name;
      UpdateCapturePanel();
    });
    return item;
  };
  // Automatic: the default rule, applied at each Start (the interface that
  // holds the host's last IPv4 address, loopback only when there is no other).
  MainMenuInterfaceAutomatic = add(QStringLiteral("&Automatic"), std::string());
  if (!found.empty()) MainMenuInterface->addSeparator();
  // Each item's key, numbered as lumacap-cli -D numbers them while the
  // digits last; no key is used twice in the menu.
  static const QString keys = QStringLiteral("123456789bcdefghijklmnopqrstuvwxyz");
  qsizetype index = 0;
  for (const CaptureInterface& each : found) {
    const QString key =
        index < keys.size() ? QStringLiteral("&") + keys[index] : QStringLiteral("");
    ++index;
    add(key + (key.isEmpty() ? QString() : QStringLiteral(" ")) + InterfaceCaption(each),
        each.name);
  }
  // The remote host of Sniffer > Remote capture..., until another is chosen
  // there. Its label is checked text: no "&" in it. It has no key of its
  // own: every letter may be an interface's.
  if (RemoteSource) {
    MainMenuInterface->addSeparator();
    QAction* item = MainMenuInterface->addAction(
        QStringLiteral("Remote: ") + QString::fromStdString(RemoteSource->target.Label()) +
        QStringLiteral(" (over ssh)"));
    item->setCheckable(true);
    item->setChecked(RemoteChosen);
    InterfaceGroup->addAction(item);
    connect(item, &QAction::triggered, this, [this] {
      if (!RemoteSource) return;
      RemoteChosen = true;
      CaptureOptions.interface = RemoteSource->source;
      CaptureOptions.remote.command = RemoteSource->command;
      UpdateCapturePanel();
    });
  }
}

}  // namespace lumacap
