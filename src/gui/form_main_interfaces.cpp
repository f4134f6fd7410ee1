// The main window's Interface menu: which interface, remote host or set of
// sources the next capture opens.

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "capture/host_interfaces.h"
#include "gui/form_main.h"
#include "gui/several_sources_dialog.h"

namespace lumacap {

namespace {

// "eth0 (192.168.1.10)".
QString InterfaceCaption(const CaptureInterface& each) {
  QString caption =
      QString::fromLocal8Bit(each.name.data(), static_cast<qsizetype>(each.name.size()));
  QStringList addresses;
  for (const std::string& address : each.addresses) addresses << QString::fromStdString(address);
  return caption + QStringLiteral(" (") + addresses.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// As a menu shows it: an ampersand in a name is shown, not taken as the
// item's accelerator.
QString MenuText(QString caption) {
  caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return caption;
}

QString RemoteCaption(const RemoteChoice& remote) {
  return QStringLiteral("Remote: ") + QString::fromStdString(remote.target.Label()) +
         QStringLiteral(" (over ssh)");
}

SourceOffer RemoteOffer(const RemoteChoice& remote) {
  return SourceOffer{RemoteCaption(remote), remote.source, remote};
}

}  // namespace

std::vector<SourceOffer> TFormMain::SourceOffers() const {
  std::vector<SourceOffer> offers;
  for (const CaptureInterface& each : ListCaptureInterfaces()) {
    offers.push_back(SourceOffer{InterfaceCaption(each), each.name, std::nullopt});
  }
  const auto add_remote = [&offers](const RemoteChoice& remote) {
    SourceOffer offer = RemoteOffer(remote);
    const bool known = std::any_of(offers.begin(), offers.end(), [&offer](const SourceOffer& each) {
      return each.SameSource(offer);
    });
    if (!known) offers.push_back(std::move(offer));
  };
  if (RemoteSource) add_remote(*RemoteSource);
  for (const RemoteHostEntry& entry : RemoteHosts) {
    // A host the settings file holds in a form the capture would refuse is
    // not offered.
    RemoteChoice remote;
    std::string error;
    if (CheckRemoteEntry(entry, remote, error)) add_remote(remote);
  }
  return offers;
}

void TFormMain::ChooseSources(const std::vector<SourceOffer>& chosen) {
  if (chosen.empty()) return;
  SeveralSources.clear();
  CaptureOptions.more_sources.clear();
  if (chosen.size() == 1) {
    // One source is that source's menu item.
    const SourceOffer& one = chosen.front();
    if (one.remote) {
      ChooseRemoteSource(*one.remote);
      return;
    }
    RemoteChosen = false;
    ChosenInterface = one.interface;
    CaptureOptions.interface = one.interface;
  } else {
    SeveralSources = chosen;
  }
  RebuildInterfaceMenu();
  UpdateCapturePanel();
}

void TFormMain::ApplySeveralSources() {
  const auto remote_of = [this](const SourceOffer& offer) {
    RemoteOptions remote = CaptureOptions.remote;
    remote.command = offer.remote ? offer.remote->command : std::vector<std::string>{};
    return remote;
  };
  const SourceOffer& first = SeveralSources.front();
  CaptureOptions.interface = first.interface;
  CaptureOptions.remote = remote_of(first);
  CaptureOptions.more_sources.clear();
  for (std::size_t i = 1; i < SeveralSources.size(); ++i) {
    CaptureOptions.more_sources.push_back(
        {SeveralSources[i].interface, remote_of(SeveralSources[i])});
  }
}

void TFormMain::MainMenuSeveralSourcesClick() {
  // The source of a running capture stays what it opened.
  if (ThreadSniffer || opening_) return;
  SeveralSourcesDialog dialog(SourceOffers(), ChosenSources(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  ChooseSources(dialog.Chosen());
}

std::vector<SourceOffer> TFormMain::ChosenSources() const {
  if (SeveralSources.size() > 1) return SeveralSources;
  if (RemoteChosen && RemoteSource) return {RemoteOffer(*RemoteSource)};
  if (!ChosenInterface.empty()) return {SourceOffer{QString(), ChosenInterface, std::nullopt}};
  return {};
}

void TFormMain::ChooseOneSource(QAction* clicked) {
  SeveralSources.clear();
  CaptureOptions.more_sources.clear();
  // Several items were checked, the clicked one may have lost its mark:
  // the menu shows the one source from now on.
  InterfaceGroup->setExclusive(false);
  for (QAction* each : InterfaceGroup->actions()) each->setChecked(each == clicked);
  InterfaceGroup->setExclusive(true);
}

void TFormMain::RebuildInterfaceMenu() {
  const std::vector<CaptureInterface> found = ListCaptureInterfaces();
  const bool several = SeveralSources.size() > 1;
  if (several) {
    ApplySeveralSources();
  } else {
    // The chosen interface when it is there now, else Automatic.
    const bool chosen_is_there =
        std::any_of(found.begin(), found.end(),
                    [this](const CaptureInterface& each) { return each.name == ChosenInterface; });
    CaptureOptions.interface = chosen_is_there ? ChosenInterface : std::string();
    CaptureOptions.more_sources.clear();
    if (RemoteChosen && RemoteSource) CaptureOptions.interface = RemoteSource->source;
  }

  for (QAction* old : InterfaceGroup->actions()) InterfaceGroup->removeAction(old);
  MainMenuInterface->clear();  // deletes the old items
  // One item checked, or every source of several: an exclusive group could
  // show only one of them. A click on any item goes back to one source
  // (ChooseOneSource).
  InterfaceGroup->setExclusive(!several);
  const auto chosen_among_several = [this](const SourceOffer& offer) {
    return std::any_of(SeveralSources.begin(), SeveralSources.end(),
                       [&offer](const SourceOffer& each) { return each.SameSource(offer); });
  };

  const auto add = [&](const QString& caption, const std::string& name) {
    QAction* item = MainMenuInterface->addAction(caption);
    item->setCheckable(true);
    item->setChecked(several ? chosen_among_several(SourceOffer{QString(), name, std::nullopt})
                             : name == CaptureOptions.interface);
    InterfaceGroup->addAction(item);
    connect(item, &QAction::triggered, this, [this, item, name] {
      ChooseOneSource(item);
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
  // digits last; no key is used twice in the menu ("a" is Automatic's, "v"
  // Several sources').
  static const QString keys = QStringLiteral("123456789bcdefghijklmnopqrstuwxyz");
  qsizetype index = 0;
  for (const CaptureInterface& each : found) {
    const QString key =
        index < keys.size() ? QStringLiteral("&") + keys[index] : QStringLiteral("");
    ++index;
    add(key + (key.isEmpty() ? QString() : QStringLiteral(" ")) + MenuText(InterfaceCaption(each)),
        each.name);
  }
  // The remote host of Sniffer > Remote capture..., until another is chosen
  // there, and those chosen among several sources. Their labels are checked
  // text: no "&" in them. They have no key of their own: every letter may
  // be an interface's.
  std::vector<SourceOffer> remotes;
  if (RemoteSource) remotes.push_back(RemoteOffer(*RemoteSource));
  for (const SourceOffer& each : SeveralSources) {
    const bool listed =
        std::any_of(remotes.begin(), remotes.end(),
                    [&each](const SourceOffer& other) { return other.SameSource(each); });
    if (each.remote && !listed) remotes.push_back(each);
  }
  if (!remotes.empty()) MainMenuInterface->addSeparator();
  for (const SourceOffer& remote : remotes) {
    QAction* item = MainMenuInterface->addAction(remote.caption);
    item->setCheckable(true);
    item->setChecked(several ? chosen_among_several(remote)
                             : RemoteChosen && RemoteSource &&
                                   remote.SameSource(RemoteOffer(*RemoteSource)));
    InterfaceGroup->addAction(item);
    const RemoteChoice choice = *remote.remote;
    connect(item, &QAction::triggered, this, [this, item, choice] {
      ChooseOneSource(item);
      RemoteSource = choice;
      RemoteChosen = true;
      CaptureOptions.interface = choice.source;
      CaptureOptions.remote.command = choice.command;
      UpdateCapturePanel();
    });
  }
  MainMenuInterface->addSeparator();
  MainMenuSeveralSources = MainMenuInterface->addAction(QStringLiteral("Se&veral sources..."));
  // Opened once the menu has closed: choosing rebuilds this menu, item and all.
  connect(MainMenuSeveralSources, &QAction::triggered, this, [this] {
    QTimer::singleShot(0, this, Command(&TFormMain::MainMenuSeveralSourcesClick));
  });
}

}  // namespace lumacap
