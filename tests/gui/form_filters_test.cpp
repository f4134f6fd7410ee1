// The Filters dialog driven through its real widgets: what it shows, what OK
// accepts and writes, Remove all, and what typing may put into its fields.

#include "gui/form_filters.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "core/filters/filter_settings.h"
#include "gui_test_support.h"

using lumacap::FilterSettings;
using lumacap::TFormFilters;
using lumacap::testing::BoxAnswerer;
using lumacap::testing::SeenBox;

namespace {

std::uint32_t Address(const char* dotted) { return ::inet_addr(dotted); }

// findChild searches the whole tree below the parent by object name. A renamed or misspelled
// control stops the test program with its name through qFatal, rather than handing back null for a
// later call to dereference.
template <typename T>
T* Child(QObject& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no control named %s", name);
  return child;
}

// Counts the show events the window system sends a widget.
struct SpontaneousShows : QObject {
  // Returning false lets every event go on to the dialog, so the filter only watches. Only
  // spontaneous Show events count: those the window system sends, such as on a restore. The one
  // that show() itself causes does not count.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show && event->spontaneous()) ++count;
    return false;
  }
  // Starts at zero. ARestoreKeepsWhatIsBeingEdited installs the filter only after the dialog is
  // open, so the opening show never adds to it.
  int count = 0;
};

// The dialog as a test uses it: shown (which loads it) over a given record.
struct Dialog {
  // The form keeps the record it is given: later checks read back what OK wrote into the caller's
  // FilterSettings, so the record must outlive the Dialog. The dialog has to be exposed before any
  // focus, geometry or key check means anything, hence the fatal stop when it is not.
  explicit Dialog(FilterSettings& settings) : form(settings) {
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) qFatal("the dialog did not show");
  }

  // Each accessor looks the control up again through Child, so a test always gets the live widget
  // or stops with its name.
  QCheckBox* Box(const char* name) { return Child<QCheckBox>(form, name); }
  QLineEdit* Address() { return Child<QLineEdit>(form, "EditIPAddress"); }
  QComboBox* Port(const char* name) { return Child<QComboBox>(form, name); }
  QComboBox* Tcp() { return Port("ComboBoxTCPPort"); }
  QComboBox* Udp() { return Port("ComboBoxUDPPort"); }
  QPushButton* Button(const char* name) { return Child<QPushButton>(form, name); }

  // Presses OK, answering the warning if one comes; the boxes it showed.
  std::vector<SeenBox> ClickOk() {
    // The answerer is created before the click so that it is in place for any box the click
    // raises. Its record is read before it goes out of scope.
    BoxAnswerer answerer(QMessageBox::Ok);
    Button("BitBtnOK")->click();
    return answerer.boxes();
  }
  // The warning's text; empty when OK was accepted without one.
  QString PressOk() {
    const std::vector<SeenBox> boxes = ClickOk();
    // Only the first box is looked at. OkChecksTheFieldsOfTheFiltersThatAreOn asserts that a
    // refused OK shows exactly one.
    return boxes.empty() ? QString() : boxes.front().text;
  }

  // The answer is passed in so that the same helper covers Yes, No and Cancel. The tests check the
  // returned boxes for the question's text and buttons.
  std::vector<SeenBox> RemoveAll(QMessageBox::StandardButton answer) {
    BoxAnswerer answerer(answer);
    Button("BitBtnRemoveAllFilters")->click();
    return answerer.boxes();
  }

  // Hides the dialog and shows it again, as the next Filters command would.
  void Reopen() {
    // reject() hides the dialog with the Rejected result, and the following show() loads it again
    // from the record. OkWithoutChangesKeepsWhatWasShown relies on this: it edits the record
    // directly between visits and expects the new value to appear.
    form.reject();
    form.show();
  }

  // Constructed in the initializer list over the caller's record, before the constructor body
  // shows it.
  TFormFilters form;
};

// The five protocol boxes, all checked by default. The loops over them do not depend on their
// order.
constexpr const char* kProtocolBoxes[] = {"CheckBoxProtocolICMP", "CheckBoxProtocolIGMP",
                                          "CheckBoxProtocolTCP", "CheckBoxProtocolUDP",
                                          "CheckBoxProtocolOther"};

// Sets every field explicitly, mixing on and off flags, so a test can tell which fields a step
// wrote. TCP port 2 is no list item and shows as plain "2". UDP port 53 matches an item and shows
// as "53 (DOMAIN)".
FilterSettings EverythingSet() {
  FilterSettings s;
  s.ProtocolICMP = false;
  s.ProtocolIGMP = true;
  s.ProtocolTCP = false;
  s.ProtocolUDP = true;
  s.ProtocolOther = false;
  s.IPAddressEnabled = true;
  s.IPAddressExclude = true;
  s.IPAddress = Address("192.168.7.9");
  s.TCPPortEnabled = true;
  s.TCPPortExclude = true;
  s.TCPPort = 2;
  s.UDPPortEnabled = true;
  s.UDPPortExclude = false;
  s.UDPPort = 53;
  return s;
}

}  // namespace

class FormFiltersTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheDefaults() {
    FilterSettings settings;
    Dialog d(settings);
    QCOMPARE(d.form.windowTitle(), QStringLiteral("Filters"));
    QCOMPARE(d.form.size(), QSize(313, 304));
    for (const char* name : kProtocolBoxes) {
      QVERIFY2(d.Box(name)->isChecked(), name);
      QVERIFY2(d.Box(name)->isEnabled(), name);
    }
    for (const char* name :
         {"CheckBoxIPAddressEnabled", "CheckBoxTCPPortEnabled", "CheckBoxUDPPortEnabled"}) {
      QVERIFY2(!d.Box(name)->isChecked(), name);
      QVERIFY2(d.Box(name)->isEnabled(), name);
    }
    QCOMPARE(d.Address()->text(), QStringLiteral("0.0.0.0"));
    QCOMPARE(d.Tcp()->currentText(), QStringLiteral("0"));
    QCOMPARE(d.Udp()->currentText(), QStringLiteral("0"));
    for (QWidget* w : std::initializer_list<QWidget*>{
             d.Address(), d.Tcp(), d.Udp(), d.Box("CheckBoxIPAddressExclude"),
             d.Box("CheckBoxTCPPortExclude"), d.Box("CheckBoxUDPPortExclude")}) {
      QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    }
    // The item lists have fixed lengths. TypedDigitsAreNotCompletedFromTheList checks that UDP's
    // 15 does not grow.
    QCOMPARE(d.Tcp()->count(), 20);
    QCOMPARE(d.Tcp()->itemText(0), QStringLiteral("7 (ECHO)"));
    QCOMPARE(d.Udp()->count(), 15);
    QCOMPARE(d.Udp()->itemText(14), QStringLiteral("33434 (TRACEROUTE)"));
    QCOMPARE(d.Address()->maxLength(), 15);
    // The ICMP box governs ICMPv6 rows too, which its caption does not say;
    // the others' IPv6 rows have the same names.
    QCOMPARE(d.Box("CheckBoxProtocolICMP")->toolTip(),
             QStringLiteral("ICMP over IPv4 and ICMPv6 over IPv6"));
    // Every box other than ICMP must have no tooltip at all.
    for (const char* name : kProtocolBoxes) {
      if (QLatin1String(name) != QLatin1String("CheckBoxProtocolICMP")) {
        QVERIFY2(d.Box(name)->toolTip().isEmpty(), name);
      }
    }
  }

  // A stored port shows as its list item when one starts with that number, otherwise as the bare
  // number. The lists differ: 80 has an item only for TCP, 161 only for UDP, and 7 in both.
  void ShowsAStoredPortAsItsListItem_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("tcp_text");
    QTest::addColumn<QString>("udp_text");
    QTest::newRow("2") << 2 << "2"
                       << "2";
    QTest::newRow("7 in both lists") << 7 << "7 (ECHO)"
                                     << "7 (ECHO)";
    QTest::newRow("10") << 10 << "10"
                        << "10";
    QTest::newRow("11") << 11 << "11"
                        << "11";
    QTest::newRow("80") << 80 << "80 (HTTP)"
                        << "80";
    QTest::newRow("110") << 110 << "110 (POP3)"
                         << "110";
    QTest::newRow("161 only for UDP") << 161 << "161"
                                      << "161 (SNMP)";
    QTest::newRow("1080") << 1080 << "1080 (SOCKS)"
                          << "1080";
    QTest::newRow("8080") << 8080 << "8080"
                          << "8080";
    QTest::newRow("33434") << 33434 << "33434"
                           << "33434 (TRACEROUTE)";
    QTest::newRow("65535") << 65535 << "65535"
                           << "65535";
  }
  void ShowsAStoredPortAsItsListItem() {
    QFETCH(int, port);
    QFETCH(QString, tcp_text);
    QFETCH(QString, udp_text);
    FilterSettings settings;
    // Every port in the data fits 16 bits, the largest being 65535, so the casts keep the values
    // as written.
    settings.TCPPort = static_cast<std::uint16_t>(port);
    settings.UDPPort = static_cast<std::uint16_t>(port);
    Dialog d(settings);
    QCOMPARE(d.Tcp()->currentText(), tcp_text);
    QCOMPARE(d.Udp()->currentText(), udp_text);
  }

  void ShowsTheStoredValuesAndForgetsACancelledVisit() {
    FilterSettings settings = EverythingSet();
    // With the filter off, the address must still show the stored value, only greyed out.
    settings.IPAddressEnabled = false;  // the address shows whether or not its filter is on
    const FilterSettings before = settings;
    Dialog d(settings);
    // Run once after loading and once after the cancelled visit, so both showings must match the
    // record exactly.
    const auto check_shown = [&] {
      QCOMPARE(d.Box("CheckBoxProtocolICMP")->isChecked(), false);
      QCOMPARE(d.Box("CheckBoxProtocolIGMP")->isChecked(), true);
      QCOMPARE(d.Box("CheckBoxProtocolOther")->isChecked(), false);
      QCOMPARE(d.Box("CheckBoxIPAddressEnabled")->isChecked(), false);
      QCOMPARE(d.Box("CheckBoxIPAddressExclude")->isChecked(), true);
      QCOMPARE(d.Address()->text(), QStringLiteral("192.168.7.9"));
      QVERIFY(!d.Address()->isEnabled());
      QVERIFY(!d.Box("CheckBoxIPAddressExclude")->isEnabled());
      QCOMPARE(d.Box("CheckBoxTCPPortExclude")->isChecked(), true);
      QVERIFY(d.Tcp()->isEnabled());
      QVERIFY(d.Box("CheckBoxTCPPortExclude")->isEnabled());
      QCOMPARE(d.Tcp()->currentText(), QStringLiteral("2"));
      QCOMPARE(d.Udp()->currentText(), QStringLiteral("53 (DOMAIN)"));
    };
    check_shown();

    // A visit that changes everything and is cancelled.
    d.Box("CheckBoxProtocolICMP")->setChecked(true);
    d.Box("CheckBoxIPAddressEnabled")->setChecked(true);
    // The field is enabled as soon as the box is ticked, not only when OK is pressed.
    QVERIFY(d.Address()->isEnabled());  // the rule follows the box at once
    d.Address()->setText(QStringLiteral("10.9.9.9"));
    d.Box("CheckBoxTCPPortEnabled")->setChecked(false);
    QVERIFY(!d.Tcp()->isEnabled());
    // setEditText changes the text even though the combo was just disabled. The cancel must throw
    // this away along with the rest.
    d.Tcp()->setEditText(QStringLiteral("443"));
    d.Button("BitBtnCancel")->click();
    QVERIFY(!d.form.isVisible());
    QCOMPARE(d.form.result(), int(QDialog::Rejected));
    // Cancel writes nothing into the record.
    QVERIFY(settings == before);

    // show() alone reloads the controls from the untouched record, undoing every edit of the
    // cancelled visit.
    d.form.show();
    check_shown();
  }

  // Minimized and restored by the window system while open: the show that
  // comes with the restore is not an opening and leaves the edits alone.
  void ARestoreKeepsWhatIsBeingEdited() {
    FilterSettings settings;
    Dialog d(settings);
    d.Box("CheckBoxIPAddressEnabled")->setChecked(true);
    d.Address()->setText(QStringLiteral("10.1.2.3"));
    // The filter is installed only now, so the count below holds the restore's own show and
    // nothing from the opening.
    SpontaneousShows shows;
    d.form.installEventFilter(&shows);
    d.form.setWindowState(Qt::WindowMinimized);
    d.form.setWindowState(Qt::WindowNoState);
    QCOMPARE(shows.count, 1);
    QVERIFY(d.Box("CheckBoxIPAddressEnabled")->isChecked());
    QCOMPARE(d.Address()->text(), QStringLiteral("10.1.2.3"));
  }

  // focus names the control that must hold the keyboard focus after a warning. For a combo, the
  // focus may sit in its inner line edit.
  void OkChecksTheFieldsOfTheFiltersThatAreOn_data() {
    QTest::addColumn<bool>("ip_on");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("tcp_on");
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<bool>("udp_on");
    QTest::addColumn<QString>("udp");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::addColumn<QString>("focus");

    const QString ok;
    const QString bad_ip = QStringLiteral("Wrong IP address!");
    const QString bad_tcp = QStringLiteral("Wrong TCP port!");
    const QString bad_udp = QStringLiteral("Wrong UDP port!");
    // Nothing typed into a field whose filter is off is checked, however wrong it is.
    QTest::newRow("filters off: nothing is checked")
        << false << "junk" << false << "x" << false << "" << ok << "";
    QTest::newRow("all valid") << true << "10.0.0.1" << true << "80 (HTTP)" << true
                               << "33434 (TRACEROUTE)" << ok << "";
    QTest::newRow("address 0.0.0.0") << true << "0.0.0.0" << false << "" << false << "" << ok << "";
    QTest::newRow("address 255.255.255.255")
        << true << "255.255.255.255" << false << "" << false << "" << bad_ip << "EditIPAddress";
    QTest::newRow("address empty")
        << true << "" << false << "" << false << "" << bad_ip << "EditIPAddress";
    QTest::newRow("address of five parts")
        << true << "1.2.3.4.5" << false << "" << false << "" << bad_ip << "EditIPAddress";
    // All three fields are wrong, yet only the address warning comes. The checks run address, then
    // TCP, then UDP, and stop at the first failure.
    QTest::newRow("address checked first")
        << true << "" << true << "x" << true << "y" << bad_ip << "EditIPAddress";
    QTest::newRow("tcp 0 and 65535") << false << "" << true << "0" << true << "65535" << ok << "";
    // 0x50 is 80, so hexadecimal text is accepted here even though typing could not enter the
    // letter x.
    QTest::newRow("tcp hexadecimal") << false << "" << true << "0x50" << false << "" << ok << "";
    // 65536 is one above the largest 16-bit port.
    QTest::newRow("tcp 65536") << false << "" << true << "65536" << false << "" << bad_tcp
                               << "ComboBoxTCPPort";
    QTest::newRow("tcp 99999") << false << "" << true << "99999" << false << "" << bad_tcp
                               << "ComboBoxTCPPort";
    QTest::newRow("tcp empty") << false << "" << true << "" << false << "" << bad_tcp
                               << "ComboBoxTCPPort";
    QTest::newRow("tcp -1") << false << "" << true << "-1" << false << "" << bad_tcp
                            << "ComboBoxTCPPort";
    // 4294967376 is 2^32 + 80. Reading that wraps at 32 bits would arrive at 80, but the expected
    // result is a refusal.
    QTest::newRow("tcp beyond 32 bits")
        << false << "" << true << "4294967376" << false << "" << bad_tcp << "ComboBoxTCPPort";
    // TCP is wrong along with UDP, so this row confirms TCP is checked first.
    QTest::newRow("tcp before udp")
        << true << "1.2.3.4" << true << "abc" << true << "abc" << bad_tcp << "ComboBoxTCPPort";
    QTest::newRow("udp 65536") << true << "1.2.3.4" << true << "80" << true << "65536" << bad_udp
                               << "ComboBoxUDPPort";
    QTest::newRow("udp empty") << false << "" << false << "" << true << "" << bad_udp
                               << "ComboBoxUDPPort";
  }
  void OkChecksTheFieldsOfTheFiltersThatAreOn() {
    QFETCH(bool, ip_on);
    QFETCH(QString, ip);
    QFETCH(bool, tcp_on);
    QFETCH(QString, tcp);
    QFETCH(bool, udp_on);
    QFETCH(QString, udp);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    // Every accepting row turns off at least one Enabled flag or changes a field that
    // EverythingSet had set. That is what lets an accepted OK assert that the record changed.
    FilterSettings settings = EverythingSet();
    const FilterSettings before = settings;
    Dialog d(settings);
    d.Box("CheckBoxIPAddressEnabled")->setChecked(ip_on);
    d.Address()->setText(ip);
    d.Box("CheckBoxTCPPortEnabled")->setChecked(tcp_on);
    d.Tcp()->setEditText(tcp);
    d.Box("CheckBoxUDPPortEnabled")->setChecked(udp_on);
    d.Udp()->setEditText(udp);

    const std::vector<SeenBox> boxes = d.ClickOk();
    if (message.isEmpty()) {
      QCOMPARE(boxes.size(), std::size_t{0});
      QVERIFY(!d.form.isVisible());
      QCOMPARE(d.form.result(), int(QDialog::Accepted));
      QVERIFY(!(settings == before));
      return;
    }
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].text, message);
    QCOMPARE(boxes[0].title, QStringLiteral("Lumacap"));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].buttons, QMessageBox::Ok);
    QVERIFY(d.form.isVisible());
    QVERIFY(settings == before);
    // The widget that should have the focus is found by name. The focus may rest on a child of it,
    // as with the line edit inside a combo.
    QWidget* field = d.form.findChild<QWidget*>(focus);
    QVERIFY(field != nullptr);
    QWidget* focused = d.form.focusWidget();
    // On failure, the message names the widget that had the focus instead.
    QVERIFY2(focused == field || field->isAncestorOf(focused),
             qPrintable(focused ? focused->objectName() : QStringLiteral("nothing")));
  }

  void OkWritesAnAddressOrPortOnlyWhileItsFilterIsOn() {
    FilterSettings settings = EverythingSet();
    Dialog d(settings);
    // Protocols and the two flags of each group are written whatever the
    // fields hold; the fields of the filters turned off are not even read.
    for (const char* name : kProtocolBoxes) d.Box(name)->setChecked(true);
    // Only UDP is left unchecked, so all five protocol flags are written with a mix of values.
    d.Box("CheckBoxProtocolUDP")->setChecked(false);
    d.Box("CheckBoxIPAddressEnabled")->setChecked(false);
    d.Box("CheckBoxIPAddressExclude")->setChecked(false);
    d.Address()->setText(QStringLiteral("not an address"));
    d.Box("CheckBoxTCPPortEnabled")->setChecked(false);
    d.Tcp()->setEditText(QStringLiteral("99999"));
    d.Box("CheckBoxUDPPortExclude")->setChecked(true);
    // The item is chosen by index, as picking from the list would do, not by typing.
    d.Udp()->setCurrentIndex(d.Udp()->findText(QStringLiteral("33434 (TRACEROUTE)")));
    QCOMPARE(d.Udp()->currentText(), QStringLiteral("33434 (TRACEROUTE)"));
    QCOMPARE(d.PressOk(), QString());

    // The address and TCP port keep EverythingSet's values, because their filters were off and the
    // junk in them was never read. UDP's port becomes 33434, the number the chosen item begins
    // with.
    FilterSettings expected = EverythingSet();
    expected.ProtocolICMP = expected.ProtocolIGMP = expected.ProtocolTCP = true;
    expected.ProtocolUDP = false;
    expected.ProtocolOther = true;
    expected.IPAddressEnabled = false;
    expected.IPAddressExclude = false;
    expected.TCPPortEnabled = false;
    expected.UDPPortExclude = true;
    expected.UDPPort = 33434;
    QVERIFY(settings == expected);

    // The next visit shows the kept values again, the chosen item included.
    d.form.show();
    // The junk typed into the address field is gone: the next show reloads the kept 192.168.7.9.
    QCOMPARE(d.Address()->text(), QStringLiteral("192.168.7.9"));
    QCOMPARE(d.Tcp()->currentText(), QStringLiteral("2"));
    QCOMPARE(d.Udp()->currentText(), QStringLiteral("33434 (TRACEROUTE)"));
  }

  void OkConvertsAddressesAndPortsAsTyped_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("stored_as");
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<int>("tcp_port");
    QTest::newRow("short form") << "10.1"
                                << "10.0.0.1"
                                << "80 (HTTP)" << 80;
    QTest::newRow("octal") << "010.0.0.1"
                           << "8.0.0.1"
                           << "0x1F90" << 8080;
    QTest::newRow("zero") << "0.0.0.0"
                          << "0.0.0.0"
                          << "0" << 0;
    QTest::newRow("plain") << "172.16.0.254"
                           << "172.16.0.254"
                           << "65535" << 65535;
  }
  void OkConvertsAddressesAndPortsAsTyped() {
    QFETCH(QString, address);
    QFETCH(QString, stored_as);
    QFETCH(QString, tcp);
    QFETCH(int, tcp_port);
    FilterSettings settings;
    Dialog d(settings);
    d.Box("CheckBoxIPAddressEnabled")->setChecked(true);
    d.Address()->setText(address);
    d.Box("CheckBoxTCPPortEnabled")->setChecked(true);
    d.Tcp()->setEditText(tcp);
    QCOMPARE(d.PressOk(), QString());
    // The expected value is converted by inet_addr as well, so both sides use the same byte order.
    QCOMPARE(settings.IPAddress, Address(stored_as.toLatin1().constData()));
    QCOMPARE(int(settings.TCPPort), tcp_port);
    d.form.show();
    // On the next show the address comes back in plain dotted form, not as it was typed.
    QCOMPARE(d.Address()->text(), stored_as);
  }

  void OkWithoutChangesKeepsWhatWasShown() {
    FilterSettings settings = EverythingSet();
    const FilterSettings before = settings;
    Dialog d(settings);
    QCOMPARE(d.PressOk(), QString());
    QVERIFY(settings == before);

    // The one value the dialog shows but refuses: the broadcast address,
    // reachable only through the settings file.
    settings.IPAddress = Address("255.255.255.255");
    const FilterSettings broadcast = settings;
    d.Reopen();
    QCOMPARE(d.Address()->text(), QStringLiteral("255.255.255.255"));
    // The address shown came from the record itself, yet OK refuses it. The record stays as it was
    // and the dialog stays open.
    QCOMPARE(d.PressOk(), QStringLiteral("Wrong IP address!"));
    QVERIFY(settings == broadcast);
    QVERIFY(d.form.isVisible());
  }

  // Both answers other than Yes must leave the controls alone.
  void RemoveAllAsksFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("No") << int(QMessageBox::No);
    QTest::newRow("Cancel") << int(QMessageBox::Cancel);
  }
  void RemoveAllAsksFirst() {
    QFETCH(int, answer);
    FilterSettings settings = EverythingSet();
    Dialog d(settings);
    const std::vector<SeenBox> boxes =
        d.RemoveAll(static_cast<QMessageBox::StandardButton>(answer));
    QCOMPARE(boxes.size(), std::size_t{1});
    const SeenBox& seen = boxes[0];
    QCOMPARE(seen.text, QStringLiteral("Remove all filters?"));
    QCOMPARE(seen.title, QStringLiteral("Lumacap"));
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // No is the default, so pressing Enter at the question removes nothing.
    QCOMPARE(seen.default_button, QMessageBox::No);
    // Nothing moved.
    QVERIFY(!d.Box("CheckBoxProtocolICMP")->isChecked());
    QVERIFY(d.Box("CheckBoxIPAddressEnabled")->isChecked());
    QVERIFY(d.Box("CheckBoxTCPPortEnabled")->isChecked());
    QVERIFY(d.Address()->isEnabled());
    QVERIFY(d.form.isVisible());
  }

  // Yes resets only the protocol boxes and the three Enabled boxes. The record changes only when
  // OK is pressed.
  void RemoveAllResetsTheControlsOnly() {
    FilterSettings settings = EverythingSet();
    const FilterSettings before = settings;
    Dialog d(settings);
    d.RemoveAll(QMessageBox::Yes);
    QVERIFY(d.form.isVisible());
    QVERIFY(settings == before);
    for (const char* name : kProtocolBoxes) QVERIFY2(d.Box(name)->isChecked(), name);
    for (const char* name :
         {"CheckBoxIPAddressEnabled", "CheckBoxTCPPortEnabled", "CheckBoxUDPPortEnabled"}) {
      QVERIFY2(!d.Box(name)->isChecked(), name);
    }
    // Greyed out, but holding what they held.
    QVERIFY(!d.Address()->isEnabled());
    QVERIFY(!d.Tcp()->isEnabled());
    QVERIFY(!d.Udp()->isEnabled());
    QVERIFY(!d.Box("CheckBoxIPAddressExclude")->isEnabled());
    QVERIFY(d.Box("CheckBoxIPAddressExclude")->isChecked());
    QVERIFY(d.Box("CheckBoxTCPPortExclude")->isChecked());
    QVERIFY(!d.Box("CheckBoxUDPPortExclude")->isChecked());
    QCOMPARE(d.Address()->text(), QStringLiteral("192.168.7.9"));
    QCOMPARE(d.Tcp()->currentText(), QStringLiteral("2"));
    QCOMPARE(d.Udp()->currentText(), QStringLiteral("53 (DOMAIN)"));

    // Cancel after Remove all leaves the record as loaded.
    d.Button("BitBtnCancel")->click();
    QVERIFY(settings == before);

    // The second visit reloads the record, removes all again and this time presses OK. Only the
    // protocol and Enabled flags change, while the Exclude flags, the address and the ports keep
    // their old values.
    d.form.show();
    d.RemoveAll(QMessageBox::Yes);
    QCOMPARE(d.PressOk(), QString());
    FilterSettings expected = before;
    expected.ProtocolICMP = expected.ProtocolIGMP = expected.ProtocolTCP = true;
    expected.ProtocolUDP = expected.ProtocolOther = true;
    expected.IPAddressEnabled = expected.TCPPortEnabled = expected.UDPPortEnabled = false;
    QVERIFY(settings == expected);
  }

  void TypingPutsOnlyAllowedCharactersIntoAField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::newRow("address") << "EditIPAddress"
                             << "1a2.3 b-4,x"
                             << "12.34";
    QTest::newRow("address at most 15") << "EditIPAddress"
                                        << "123.456.789.0123456"
                                        << "123.456.789.012";
    QTest::newRow("tcp port") << "ComboBoxTCPPort"
                              << "8a 0.x"
                              << "80";
    QTest::newRow("tcp port signs") << "ComboBoxTCPPort"
                                    << "-+0x1F"
                                    << "01";
    QTest::newRow("udp port at most 5") << "ComboBoxUDPPort"
                                        << "1234567"
                                        << "12345";
    QTest::newRow("udp port letters") << "ComboBoxUDPPort"
                                      << "SNMP 161"
                                      << "161";
  }
  void TypingPutsOnlyAllowedCharactersIntoAField() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    FilterSettings settings;
    // The filters are turned on so that their fields are enabled and accept keys.
    settings.IPAddressEnabled = settings.TCPPortEnabled = settings.UDPPortEnabled = true;
    Dialog d(settings);
    QWidget* target = d.form.findChild<QWidget*>(field);
    QVERIFY(target != nullptr);
    QLineEdit* edit = qobject_cast<QLineEdit*>(target);
    // A port field is an editable combo, so the typed text is read from its line edit. The keys
    // themselves are sent to the combo.
    if (edit == nullptr) edit = qobject_cast<QComboBox*>(target)->lineEdit();
    edit->clear();
    QTest::keyClicks(target, typed);
    QCOMPARE(edit->text(), result);
  }

  void EditingKeysPassAndControlCharactersDoNot() {
    FilterSettings settings;
    settings.IPAddressEnabled = true;
    Dialog d(settings);
    QLineEdit* edit = d.Address();
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("123"));
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_Backspace);
    // Left puts the cursor between 2 and 3, so Backspace removes the 2.
    QCOMPARE(edit->text(), QStringLiteral("13"));
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(edit->text(), QStringLiteral("3"));
    // Ctrl+A would select everything, and the next digit would replace it.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_4);
    // "34" shows that Ctrl+A was dropped and the 4 was added at the end.
    QCOMPARE(edit->text(), QStringLiteral("34"));
  }

  // Pasting bypasses the key filtering, so the x gets in. The check on OK still refuses the text.
  void PastedTextIsNotFilteredButOkStillChecksIt() {
    FilterSettings settings;
    settings.IPAddressEnabled = true;
    Dialog d(settings);
    QApplication::clipboard()->setText(QStringLiteral("10.0.0.x"));
    d.Address()->clear();
    d.Address()->paste();
    QCOMPARE(d.Address()->text(), QStringLiteral("10.0.0.x"));
    QCOMPARE(d.PressOk(), QStringLiteral("Wrong IP address!"));
  }

  // Port 445 has the item "445 (MICROSOFT-DS)", far longer than the five characters typing allows.
  // A character typed after it is refused, because the text would then be longer still.
  void AChosenItemIsLongerThanTypingAllows() {
    FilterSettings settings;
    settings.TCPPortEnabled = true;
    settings.TCPPort = 445;
    Dialog d(settings);
    QComboBox* tcp = d.Tcp();
    QCOMPARE(tcp->currentText(), QStringLiteral("445 (MICROSOFT-DS)"));
    tcp->lineEdit()->end(false);
    QTest::keyClicks(tcp, QStringLiteral("1"));
    QCOMPARE(tcp->currentText(), QStringLiteral("445 (MICROSOFT-DS)"));
    // Text that replaces a selection counts without the selection.
    tcp->lineEdit()->selectAll();
    QTest::keyClicks(tcp, QStringLiteral("443"));
    QCOMPARE(tcp->currentText(), QStringLiteral("443"));
    QCOMPARE(d.PressOk(), QString());
    QCOMPARE(int(settings.TCPPort), 443);
  }

  void TypedDigitsAreNotCompletedFromTheList() {
    FilterSettings settings;
    settings.UDPPortEnabled = true;
    Dialog d(settings);
    // The window must be active for the focus and key events below to reach the combo.
    d.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d.form));
    QComboBox* udp = d.Udp();
    udp->setFocus();
    udp->lineEdit()->selectAll();
    QTest::keyClicks(udp, QStringLiteral("16"));
    // The UDP list has "161 (SNMP)". If completion were on, "16" would grow into that item with
    // the added tail selected. The text stays "16" with nothing selected.
    QCOMPARE(udp->currentText(), QStringLiteral("16"));
    QCOMPARE(udp->lineEdit()->selectedText(), QString());
    // Return presses OK, so the typed 16 is written as the port.
    QTest::keyClick(udp, Qt::Key_Return);
    QCOMPARE(int(settings.UDPPort), 16);
    // An editable combo can add entered text as a new item when Return is pressed. The count stays
    // 15, so it does not do so here.
    QCOMPARE(udp->count(), 15);  // nothing typed joins the list
  }

  void EnterInAFieldPressesOk() {
    FilterSettings settings;
    Dialog d(settings);
    d.Box("CheckBoxIPAddressEnabled")->setChecked(true);
    d.Address()->setText(QStringLiteral("10.0.0.7"));
    // Return in a field acts as pressing OK: the dialog accepts and writes the address.
    QTest::keyClick(d.Address(), Qt::Key_Return);
    QVERIFY(!d.form.isVisible());
    QCOMPARE(d.form.result(), int(QDialog::Accepted));
    QCOMPARE(settings.IPAddress, Address("10.0.0.7"));
  }

  // Tab, Enter and Escape are not typed characters: whatever a port field
  // holds, and however long, they move on, press OK or press Cancel.
  void DialogKeysWorkInEveryStateOfAPortField_data() {
    QTest::addColumn<QString>("field");
    // "item:" is 5 characters and "typed:" is 6, the lengths the test cuts off with mid().
    QTest::addColumn<QString>("state");  // "typed:" + digits, or "item:" + list item
    QTest::addColumn<int>("key");
    // -1 marks the empty field, which OK must refuse.
    QTest::addColumn<int>("port");  // what OK writes

    const struct {
      const char* name;
      const char* field;
      const char* state;
      int port;
    } states[] = {
        {"tcp, 5 typed", "ComboBoxTCPPort", "typed:65535", 65535},
        {"tcp, picked item", "ComboBoxTCPPort", "item:80 (HTTP)", 80},
        {"tcp, 1 typed", "ComboBoxTCPPort", "typed:8", 8},
        {"tcp, empty", "ComboBoxTCPPort", "typed:", -1},
        {"udp, 5 typed", "ComboBoxUDPPort", "typed:12345", 12345},
        {"udp, picked item", "ComboBoxUDPPort", "item:33434 (TRACEROUTE)", 33434},
    };
    const struct {
      const char* name;
      Qt::Key key;
    } keys[] = {{"Tab", Qt::Key_Tab},
                {"Backtab", Qt::Key_Backtab},
                {"Return", Qt::Key_Return},
                {"Enter", Qt::Key_Enter},
                {"Escape", Qt::Key_Escape}};
    // Six field states times five keys gives 30 rows.
    for (const auto& state : states) {
      for (const auto& key : keys) {
        QTest::addRow("%s, %s", state.name, key.name)
            << state.field << state.state << int(key.key) << state.port;
      }
    }
  }
  void DialogKeysWorkInEveryStateOfAPortField() {
    QFETCH(QString, field);
    QFETCH(QString, state);
    QFETCH(int, key);
    QFETCH(int, port);
    FilterSettings settings;
    settings.TCPPortEnabled = settings.UDPPortEnabled = true;
    // Both ports start at 7, so each combo begins showing its "7 (ECHO)" item.
    settings.TCPPort = settings.UDPPort = 7;
    const FilterSettings before = settings;
    Dialog d(settings);
    d.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d.form));
    QComboBox* combo = d.Port(field.toLatin1().constData());
    // The focus is given as by Tab, the way a user would arrive in the field.
    combo->setFocus(Qt::TabFocusReason);
    QLineEdit* edit = combo->lineEdit();
    if (state.startsWith(QStringLiteral("item:"))) {
      combo->setCurrentIndex(combo->findText(state.mid(5)));
      QCOMPARE(combo->currentText(), state.mid(5));
    } else {
      edit->clear();
      QTest::keyClicks(combo, state.mid(6));
      QCOMPARE(edit->text(), state.mid(6));
    }
    // The text before the key, to show that the key changes nothing in the field.
    const QString held = edit->text();

    // The answerer is created before the key so that the warning from an empty field is answered.
    BoxAnswerer answerer(QMessageBox::Ok);
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key),
                    key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);

    QCOMPARE(edit->text(), held);  // no key of these types into the field
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      QVERIFY(d.form.isVisible());
      QWidget* now = d.form.focusWidget();
      QVERIFY(now != nullptr);
      QVERIFY2(now != combo && !combo->isAncestorOf(now), qPrintable(now->objectName()));
      // The neighbour in the tab order of this group: the Exclude box before
      // the field, the next group's Enabled box or Remove all after it.
      const char* expected =
          key == Qt::Key_Backtab
              ? (combo == d.Tcp() ? "CheckBoxTCPPortExclude" : "CheckBoxUDPPortExclude")
              : (combo == d.Tcp() ? "CheckBoxUDPPortEnabled" : "BitBtnRemoveAllFilters");
      // The expected neighbour follows the tab order: TCP's field is followed by UDP's Enabled
      // box, and UDP's field by Remove all.
      QCOMPARE(now->objectName(), QString::fromLatin1(expected));
    } else if (key == Qt::Key_Escape) {
      QVERIFY(!d.form.isVisible());
      QCOMPARE(d.form.result(), int(QDialog::Rejected));
      QVERIFY(settings == before);
    } else if (port < 0) {
      // OK pressed, and the empty field refused.
      QCOMPARE(answerer.boxes().size(), std::size_t{1});
      QCOMPARE(answerer.boxes()[0].text, QStringLiteral("Wrong TCP port!"));
      QVERIFY(d.form.isVisible());
      QVERIFY(settings == before);
    } else {
      QVERIFY(answerer.boxes().empty());
      QVERIFY(!d.form.isVisible());
      QCOMPARE(d.form.result(), int(QDialog::Accepted));
      // The port is read from the record for whichever combo this row used.
      const int written = combo == d.Tcp() ? settings.TCPPort : settings.UDPPort;
      QCOMPARE(written, port);
    }
  }

  // A list item wider than its field shows from its first character: scrolled
  // to its end, "33434 (TRACEROUTE)" would read as another port.
  void APortFieldShowsItsFirstCharacter() {
    FilterSettings settings;
    settings.TCPPortEnabled = settings.UDPPortEnabled = true;
    settings.TCPPort = 443;
    settings.UDPPort = 33434;
    Dialog d(settings);
    d.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d.form));
    QComboBox* udp = d.Udp();
    QComboBox* tcp = d.Tcp();
    // The fault shows only with items wider than the field.
    for (QComboBox* combo : {udp, tcp}) {
      QLineEdit* edit = combo->lineEdit();
      const QString longest = combo == udp ? "33434 (TRACEROUTE)" : "445 (MICROSOFT-DS)";
      // If an item fit inside the field, the checks below could pass without the dialog doing
      // anything.
      QVERIFY2(edit->fontMetrics().horizontalAdvance(longest) > edit->contentsRect().width(),
               "the field is wide enough for every item here");
    }
    // Which character the field's left edge shows.
    const auto first_shown = [](QComboBox* combo) {
      QLineEdit* edit = combo->lineEdit();
      // The character index two pixels inside the left edge, at half the height. 0 means the text
      // begins at the start.
      return edit->cursorPositionAt(QPoint(edit->contentsRect().left() + 2, edit->height() / 2));
    };

    // Loaded.
    QCOMPARE(udp->currentText(), QStringLiteral("33434 (TRACEROUTE)"));
    QCOMPARE(first_shown(udp), 0);

    // Picked with the arrow key, from the field that has the focus.
    tcp->setFocus(Qt::MouseFocusReason);
    // Down moves from 443 to the next item, 445.
    QTest::keyClick(tcp, Qt::Key_Down);
    QCOMPARE(tcp->currentText(), QStringLiteral("445 (MICROSOFT-DS)"));
    QCOMPARE(first_shown(tcp), 0);

    // Tabbed into (which selects the whole text) and out of again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // UDP's Enabled box
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // UDP's Exclude box
    // The third Tab enters the UDP field, which selects all its text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(udp->hasFocus());
    QCOMPARE(udp->lineEdit()->selectedText(), QStringLiteral("33434 (TRACEROUTE)"));
    QCOMPARE(first_shown(udp), 0);
    // end(false) moves the cursor to the end without selecting, scrolling the text.
    udp->lineEdit()->end(false);  // the user looks at its end
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(!udp->hasFocus());
    QCOMPARE(first_shown(udp), 0);

    // Loaded again over a visit that left a field scrolled.
    tcp->lineEdit()->end(false);
    // The TCP field is left scrolled to its end before the dialog is hidden and loaded again.
    d.Reopen();
    QCOMPARE(first_shown(tcp), 0);
  }

  // Every show puts the dialog in the same place: its client area in the
  // middle of the screen, wherever the frame the window system reports.
  void EveryShowIsInTheSamePlace() {
    FilterSettings settings;
    Dialog d(settings);
    const QRect first = d.form.geometry();
    // The frame is compared as well, so a frame that moves between shows is caught even if the
    // client area stays put.
    const QRect first_frame = d.form.frameGeometry();
    for (int visit = 0; visit < 3; ++visit) {
      d.Reopen();
      QVERIFY(QTest::qWaitForWindowExposed(&d.form));
      QCOMPARE(d.form.geometry(), first);
      QCOMPARE(d.form.frameGeometry(), first_frame);
    }
    const QRect screen = d.form.screen()->geometry();
    // The dialog's size is 313 by 304. On a 1920 by 1080 screen, for example, the client area's
    // top left would be at (803, 388), by integer division of 1607 and 776.
    QCOMPARE(first.topLeft() - screen.topLeft(),
             QPoint((screen.width() - 313) / 2, (screen.height() - 304) / 2));
  }

  void EscapeWritesNothing() {
    FilterSettings settings;
    Dialog d(settings);
    d.Box("CheckBoxProtocolTCP")->setChecked(false);
    // Escape rejects the dialog, so the unticked TCP box never reaches the record, which still
    // equals a default one.
    QTest::keyClick(&d.form, Qt::Key_Escape);
    QVERIFY(!d.form.isVisible());
    QVERIFY(settings == FilterSettings{});
  }
};

// QTEST_MAIN builds the application and runs each private slot as a test. Each one with a _data
// partner runs once per row.
QTEST_MAIN(FormFiltersTest)
#include "form_filters_test.moc"
