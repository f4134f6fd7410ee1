// Sniffer > Remote capture...: the fields are checked by the capture layer's
// rules before OK is taken, and the last hosts used are kept.

#include "gui/remote_capture_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "core/settings/ini_file.h"
#include "core/settings/settings_file.h"

using lumacap::RemoteCaptureDialog;
using lumacap::RemoteHostEntry;

namespace {

// One value for each of the dialog's five text fields, in the order Fill puts them; an empty
// string leaves that field empty.
struct Fields {
  const char* host;
  const char* user;
  const char* port;
  const char* interface;
  const char* command;
};

// Types the fields straight into the dialog's widgets, as UTF-8, so any checking or trimming is
// left to the dialog itself when OK is clicked.
void Fill(RemoteCaptureDialog& dialog, const Fields& fields) {
  dialog.ComboHost->setEditText(QString::fromUtf8(fields.host));
  dialog.EditUser->setText(QString::fromUtf8(fields.user));
  dialog.EditPort->setText(QString::fromUtf8(fields.port));
  dialog.EditInterface->setText(QString::fromUtf8(fields.interface));
  dialog.EditCommand->setText(QString::fromUtf8(fields.command));
}

}  // namespace

class RemoteCaptureDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Each case fills a fresh dialog and clicks OK. The dialog must stay unaccepted, and its error
  // label must be shown and contain the case's reason, which is only part of the full message.
  void badFieldsAreRefusedWithTheirReason() {
    struct Case {
      Fields fields;
      const char* reason;
    };
    // Host, user, port, interface and command are each refused on their own; the host is set and
    // valid in every case that aims at a later field, so the reason shown comes from that field.
    const Case cases[] = {
        {{"", "", "", "", ""}, "host is empty"},
        {{"-oProxyCommand=x", "", "", "", ""}, "contains \"=\""},
        {{"-web1", "", "", "", ""}, "host begins with \"-\""},
        {{"web 1", "", "", "", ""}, "whitespace"},
        {{"web;1", "", "", "", ""}, "host contains \";\""},
        {{"admin@web1", "", "", "", ""}, "host contains \"@\" or \"/\""},
        {{"web1/eth0", "", "", "", ""}, "host contains \"@\" or \"/\""},
        {{"[web1]", "", "", "", ""}, "no IPv6 address"},
        {{"web1:2222", "", "", "", ""}, "give the port in its own field"},
        {{"web1", "-l", "", "", ""}, "user name begins with \"-\""},
        {{"web1", "a:b", "", "", ""}, "user name contains"},
        {{"web1", "a/b", "", "", ""}, "user name contains"},
        {{"web1", "a@b", "", "", ""}, "user name contains"},
        {{"web1", "", "0", "", ""}, "port 0 is not a number from 1 to 65535"},
        {{"web1", "", "65536", "", ""}, "port 65536"},
        {{"web1", "", "+22", "", ""}, "port +22"},
        {{"web1", "", "22x", "", ""}, "port 22x"},
        {{"web1", "", "", "eth0/x", ""}, "contains '/'"},
        {{"web1", "", "", "averyveryverylongname", ""}, "too long"},
        {{"web1", "", "", "eth\xc3\xa9", ""}, "outside ASCII"},
        {{"web1", "", "", "", "capture 'lo"}, "quote that is not closed"},
        {{"web1", "", "", "", "capture \\"}, "ends in a backslash"},
    };
    // A new dialog for every case, so no error text or field value carries over from the case
    // before.
    for (const Case& c : cases) {
      RemoteCaptureDialog dialog({});
      Fill(dialog, c.fields);
      dialog.BitBtnOK->click();
      QVERIFY2(dialog.result() != QDialog::Accepted, c.fields.host);
      const QString shown = dialog.LabelError->text();
      QVERIFY2(!dialog.LabelError->isHidden(), c.reason);
      QVERIFY2(shown.contains(QString::fromUtf8(c.reason)), qPrintable(shown));
    }
  }

  void goodFieldsMakeTheTarget() {
    struct Case {
      Fields fields;
      const char* source;
      const char* label;
    };
    const Case cases[] = {
        {{"web1", "", "", "", ""}, "ssh://web1", "web1"},
        {{" web1 ", " admin ", "2222", " eth0 ", ""}, "ssh://admin@web1:2222/eth0", "web1:eth0"},
        {{"2001:db8::1", "", "22", "lo", ""}, "ssh://[2001:db8::1]:22/lo", "[2001:db8::1]:lo"},
        {{"[::1]", "", "", "", ""}, "ssh://[::1]", "[::1]"},
    };
    for (const Case& c : cases) {
      RemoteCaptureDialog dialog({});
      Fill(dialog, c.fields);
      dialog.BitBtnOK->click();
      QVERIFY2(dialog.result() == QDialog::Accepted, qPrintable(dialog.LabelError->text()));
      QCOMPARE(QString::fromStdString(dialog.Choice().source), QString::fromUtf8(c.source));
      QCOMPARE(QString::fromStdString(dialog.Choice().target.Label()), QString::fromUtf8(c.label));
      // With an empty command field, the choice carries no command words.
      QVERIFY(dialog.Choice().command.empty());
    }
    // A command of the user's own, in words as a shell would split them.
    RemoteCaptureDialog dialog({});
    Fill(dialog, {"web1", "", "", "", "sudo /opt/cap 'a b'"});
    dialog.BitBtnOK->click();
    QVERIFY(dialog.result() == QDialog::Accepted);
    // The quoted "a b" stays one word, while the entry keeps the text exactly as typed, to be
    // saved.
    QCOMPARE(dialog.Choice().command, (std::vector<std::string>{"sudo", "/opt/cap", "a b"}));
    QCOMPARE(dialog.Choice().entry.Command, std::string("sudo /opt/cap 'a b'"));
  }

  // Remembering ten hosts and then host5 again must move host5 to the front rather than add it
  // twice, and the list is capped at kRemoteHostsKept. Traced: host5, then host9, host8, host7,
  // host6, host4, host3, host2, so index 7 is host2 because host5's old place is gone.
  void lastHostsAreKeptAndOffered() {
    std::vector<RemoteHostEntry> hosts;
    for (int i = 0; i < 10; ++i) {
      lumacap::RememberRemoteHost(hosts, {"host" + std::to_string(i), "u", 22, "", ""});
    }
    // Used again: first, and only once.
    lumacap::RememberRemoteHost(hosts, {"host5", "admin", 2222, "eth0", "sudo cap -x"});
    QCOMPARE(hosts.size(), lumacap::kRemoteHostsKept);
    QCOMPARE(hosts[0], (RemoteHostEntry{"host5", "admin", 2222, "eth0", "sudo cap -x"}));
    QCOMPARE(hosts[1].Host, std::string("host9"));
    QCOMPARE(hosts[7].Host, std::string("host2"));

    // Written and read back in their own section; a shorter list leaves no
    // old host behind, and the other settings are kept.
    lumacap::AppSettings settings;
    settings.Interface = "eth1";
    settings.RemoteHosts = hosts;
    // Leading and trailing spaces and quotes in a command must survive the write and the read
    // unchanged.
    settings.RemoteHosts[2].Command = " 'quoted' words ";
    lumacap::IniFile ini;
    lumacap::WriteSettings(ini, settings);
    QVERIFY(ini.Get("REMOTE_HOSTS", "Host1").has_value());
    const lumacap::ScreenMetrics screen{1920, 1080};
    QCOMPARE(lumacap::ReadSettings(ini, screen).RemoteHosts, settings.RemoteHosts);
    // Shrinking to two and writing again must remove the keys of the hosts dropped, or the read
    // would find more than two.
    settings.RemoteHosts.resize(2);
    lumacap::WriteSettings(ini, settings);
    const lumacap::AppSettings read = lumacap::ReadSettings(ini, screen);
    QCOMPARE(read.RemoteHosts, settings.RemoteHosts);
    QCOMPARE(read.Interface, std::string("eth1"));

    // The dialog offers them newest first, filled from the newest; choosing
    // another fills its fields.
    RemoteCaptureDialog dialog(read.RemoteHosts);
    QCOMPARE(dialog.ComboHost->count(), 2);
    QVERIFY(dialog.ComboHost->isEditable());
    QCOMPARE(dialog.ComboHost->currentText(), QStringLiteral("host5"));
    QCOMPARE(dialog.EditPort->text(), QStringLiteral("2222"));
    QCOMPARE(dialog.EditCommand->text(), QStringLiteral("sudo cap -x"));
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so
    // the test emits it to run the dialog's fill from the chosen entry.
    dialog.ComboHost->setCurrentIndex(1);
    emit dialog.ComboHost->activated(1);
    QCOMPARE(dialog.ComboHost->currentText(), QStringLiteral("host9"));
    QCOMPARE(dialog.EditUser->text(), QStringLiteral("u"));
    // host9 was saved with an empty interface and command, so choosing it must clear what host5
    // had filled in.
    QCOMPARE(dialog.EditInterface->text(), QString());
    QCOMPARE(dialog.EditCommand->text(), QString());
  }
};

QTEST_MAIN(RemoteCaptureDialogTest)
#include "remote_capture_dialog_test.moc"
