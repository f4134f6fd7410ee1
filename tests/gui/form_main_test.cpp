/*
 * Drives the main capture window through its menu commands, tool buttons, keys, mouse clicks and
 * close requests, and checks what a user would see: which commands are enabled, the status texts,
 * the hourglass cursor, message boxes, layout and pane sizes. StateMismatch compares each listed
 * command's enabled flag with what an idle or capturing window, with or without exportable rows,
 * should show, and VERIFY_STATES turns any difference into a failure message. StatusLog listens to
 * the window's status-text signal, so a test can check the whole sequence of texts and whether the
 * wait cursor was up for each one. All cases share one temporary folder: capture files are written
 * there once and reused, endless files get numbered names, and initTestCase points the window's
 * settings path into it before any window is made.
 */
#include "gui/form_main.h"

#include <QFile>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "capture/capture_helper_process.h"
#include "gui/form_filters.h"
#include "gui/packet_list_model.h"
#include "gui/program_images.h"
#include "gui_test_support.h"

using lumacap::TFormMain;
using lumacap::testing::BoxAnswerer;
using lumacap::testing::DialogCloser;
using lumacap::testing::EndlessCaptureFile;

namespace {

// Which commands may be used: a mismatch is described, a match is empty.
QString StateMismatch(const TFormMain& form, bool capturing, bool export_enabled) {
  // A menu item's action or a tool button: both have "enabled".
  struct Expected {
    // Printed in the failure text when this command's state differs.
    const char* name;
    // Held as a plain QObject because the flag is read through the dynamic "enabled" property,
    // which QAction and QToolButton both have.
    QObject* command;
    // The state expected for the given capturing and export flags.
    bool enabled;
  };
  // Start, Filters, Interface, Capture filter and Open follow "not capturing". Stop follows
  // capturing. Save, Export and its button follow export_enabled. Clear, Autoscroll, Exit, FAQ and
  // About stay enabled, and the Help item stays disabled. Interface is a submenu, so its
  // menuAction carries the flag.
  const Expected expected[] = {
      {"MainMenuStart", form.MainMenuStart, !capturing},
      {"ToolButtonStart", form.ToolButtonStart, !capturing},
      {"MainMenuStop", form.MainMenuStop, capturing},
      {"ToolButtonStop", form.ToolButtonStop, capturing},
      {"MainMenuClear", form.MainMenuClear, true},
      {"ToolButtonClear", form.ToolButtonClear, true},
      {"MainMenuAutoscroll", form.MainMenuAutoscroll, true},
      {"ToolButtonAutoscroll", form.ToolButtonAutoscroll, true},
      {"MainMenuFilters", form.MainMenuFilters, !capturing},
      {"ToolButtonFilters", form.ToolButtonFilters, !capturing},
      {"MainMenuInterface", form.MainMenuInterface->menuAction(), !capturing},
      {"MainMenuCaptureFilter", form.MainMenuCaptureFilter, !capturing},
      {"MainMenuOpenCapture", form.MainMenuOpenCapture, !capturing},
      {"MainMenuSaveCapture", form.MainMenuSaveCapture, export_enabled},
      {"MainMenuExport", form.MainMenuExport, export_enabled},
      {"ToolButtonExport", form.ToolButtonExport, export_enabled},
      {"MainMenuExit", form.MainMenuExit, true},
      {"MainMenuFAQ", form.MainMenuFAQ, true},
      {"MainMenuAbout", form.MainMenuAbout, true},
      {"MainMenuHelpHelp", form.MainMenuHelpHelp, false},
  };
  // Collects every mismatch instead of stopping at the first. For example, an idle window whose
  // Stop commands are wrongly on gives "MainMenuStop is enabled; ToolButtonStop is enabled; ".
  QString mismatch;
  for (const Expected& each : expected) {
    // property() on a name the object lacks gives an invalid QVariant, which toBool reads as
    // false.
    const bool enabled = each.command->property("enabled").toBool();
    if (enabled != each.enabled) {
      mismatch += QStringLiteral("%1 is %2; ")
                      .arg(QString::fromLatin1(each.name), enabled ? "enabled" : "disabled");
    }
  }
  // An empty string means every command matched.
  return mismatch;
}

// Computes the mismatch once and fails with it as the message. The do/while(false) wrapper lets
// the macro stand as a single statement after an if. QVERIFY2 returns from the enclosing function,
// so the macro belongs only in void test slots.
#define VERIFY_STATES(form, capturing, export_enabled)                              \
  do {                                                                              \
    const QString mismatch_ = StateMismatch((form), (capturing), (export_enabled)); \
    QVERIFY2(mismatch_.isEmpty(), qPrintable(mismatch_));                           \
  } while (false)

// Records every state text the window shows, in order, and whether the
// hourglass was up when it was set.
struct StatusLog {
  // The connection is tied to context, so it is cut when the log is destroyed, and the lambda
  // never runs with a dead this, whichever of form and log goes first.
  explicit StatusLog(TFormMain& form) {
    QObject::connect(&form, &TFormMain::StatusTextChanged, &context, [this](const QString& text) {
      texts << text;
      // Samples the override cursor at the moment each text is set; no cursor, or any other shape,
      // counts as no hourglass.
      const QCursor* cursor = QApplication::overrideCursor();
      hourglass << (cursor != nullptr && cursor->shape() == Qt::WaitCursor);
    });
  }
  // Receiver object that only scopes the connection's lifetime to this log.
  QObject context;
  QStringList texts;
  // One entry per text, at the same index as in texts.
  QList<bool> hourglass;
};

}  // namespace

class FormMainTest : public QObject {
  Q_OBJECT

 private:
  // Holds every file the tests make: capture files, endless files, the silent helper script and
  // its pid file, and the settings folder.
  QTemporaryDir dir_;

  // Writes the file only the first time a name is asked for, and reuses it afterwards. The count
  // is ignored once the file exists, so each name must always be asked for with the same count.
  QString CaptureFile(const char* name, int count) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    if (!QFile::exists(path)) {
      lumacap::testing::WriteCaptureFile(path.toStdString(), 0, count);
    }
    return path;
  }

  // A window whose next capture replays `count` datagrams from a file.
  std::unique_ptr<TFormMain> FormReplaying(int count, QStringList arguments = {}) {
    // The arguments are passed as the window's command line, so switches such as -NoPromptOnClose
    // take effect at construction.
    auto form = std::make_unique<TFormMain>(arguments);
    // Only zero versus nonzero picks the name: 0 gives empty.pcap, and any other count gives
    // three.pcap, written with whichever count first asked for it.
    form->CaptureOptions.file =
        CaptureFile(count == 0 ? "empty.pcap" : "three.pcap", count).toStdString();
    return form;
  }

  // A capture file that stays open until the test closes it.
  std::unique_ptr<EndlessCaptureFile> Endless(int first, int count) {
    // Shared by all tests, so the files are named endless-0.pcap, then endless-1.pcap, and so on,
    // and no test reuses another's file.
    static int serial = 0;
    auto file = std::make_unique<EndlessCaptureFile>(
        dir_.filePath(QStringLiteral("endless-%1.pcap").arg(serial++)).toStdString(), first, count);
    // A file that could not be set up yields nullptr, which each caller checks with QVERIFY before
    // use.
    return file->ok() ? std::move(file) : nullptr;
  }

 private slots:
  // Runs once before all other slots, so every window in the run sees the settings path set here.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The windows of these tests keep their settings in a folder of ours.
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("program"))));
    // The window's settings location is derived from this hook; returning a path inside the
    // temporary folder keeps the tests' settings there.
    TFormMain::ExecutablePathForSettings = [this] {
      return dir_.filePath(QStringLiteral("program/lumacap"));
    };
    // Closing a window in one test must not end a dialog's loop in another.
    QApplication::setQuitOnLastWindowClosed(false);
  }

  // A fresh window is idle: no sniffer thread, an empty packet list, nothing to export, and
  // autoscroll on in both the menu and the tool bar.
  void startUpState() {
    TFormMain form({});
    QCOMPARE(form.windowTitle(), QStringLiteral("Lumacap 1.4"));
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    QVERIFY(!form.ThreadSniffer);
    QVERIFY(form.PacketList);
    QCOMPARE(form.PacketList->Count(), 0);
    QCOMPARE(int(form.Version().Release), 0);
    QCOMPARE(int(form.Version().Build), 11);
    QVERIFY(!form.DebugMode());
    QVERIFY(!form.ListViewSniffer->Updating());
    VERIFY_STATES(form, false, false);
    QVERIFY(form.MainMenuAutoscroll->isChecked());
    QVERIFY(form.ToolButtonAutoscroll->isChecked());
    QVERIFY(form.minimumWidth() >= 460 && form.minimumHeight() >= 300);
  }

  // The slash form of the switch, passed as the only argument, is enough to turn debug mode on.
  void debugSwitchTurnsOnDiagnostics() {
    TFormMain form({QStringLiteral("/debug")});
    QVERIFY(form.DebugMode());
  }

  // Shows the window first, because column widths, fonts and pane heights are only settled once it
  // is exposed.
  void layout() {
    TFormMain form({});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The engine's six columns in their order, the window's Program column
    // before Info, which stays last.
    const QStringList captions = {"Time stamp", "Source",  "Destination", "Length",
                                  "Protocol",   "Program", "Info"};
    // Designed minimum widths, in the same order as the captions.
    const int widths[] = {80, 105, 105, 45, 55, 130, 500};
    const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignVCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    // Time stamp, Program and Info are left-aligned, and the four columns between them are
    // centred.
    const Qt::Alignment alignments[] = {left, centre, centre, centre, centre, left, left};
    QAbstractItemModel* model = form.ListViewSniffer->model();
    QCOMPARE(model->columnCount(), 7);
    for (int column = 0; column < 7; ++column) {
      QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), captions[column]);
      // At least the designed width, and wide enough for the longest usual
      // text in the desktop's font.
      const int width = form.ListViewSniffer->columnWidth(column);
      QVERIFY2(width >= widths[column], qPrintable(captions[column]));
      // The width must strictly exceed the pixel width of the model's widest expected text for the
      // column, measured in the table's own font.
      QVERIFY(width > form.ListViewSniffer->fontMetrics().horizontalAdvance(
                          QString::fromLatin1(lumacap::PacketListModel::ColumnWidestText(column))));
      QCOMPARE(
          Qt::Alignment(model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt()),
          alignments[column]);
    }
    QCOMPARE(form.ListViewSniffer->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(form.ListViewSniffer->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(form.ListViewSniffer->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(form.ListViewSniffer->showGrid());
    // Rows keep a fixed height, so the user cannot resize them.
    QCOMPARE(form.ListViewSniffer->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

    QVERIFY(form.MemoPacketData->isReadOnly());
    // Monospaced as the user sees it, whatever fonts are installed: a few
    // narrow and wide characters take the same width.
    const QFontMetricsF pane(form.MemoPacketData->font());
    // Each of i, l, '.', '0' and '_' must advance as far as W; a proportional font fails on i or
    // l.
    for (const QChar c : QStringLiteral("il.0_")) {
      QCOMPARE(pane.horizontalAdvance(c), pane.horizontalAdvance(QLatin1Char('W')));
    }
    QCOMPARE(form.MemoPacketData->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The starting height of the data pane; memoStaysWithinAThirdOfTheWindow starts from the same
    // value.
    QCOMPARE(form.MemoPacketData->height(), 85);

    // Tool bar: separators and buttons in their order, each with its hint.
    QStringList order;
    // Separators become "|" and buttons become their tool tip, so order and hints are compared in
    // a single list.
    for (QAction* action : form.ToolBarMain->actions()) {
      order << (action->isSeparator() ? QStringLiteral("|") : action->toolTip());
    }
    QCOMPARE(order, QStringList({"|", "Start", "Stop", "|", "Clear", "Autoscroll", "|", "Filters",
                                 "|", "Export"}));
    // The buttons run the menu items' own actions, and still read as hints.
    const std::pair<QToolButton*, const char*> buttons[] = {
        {form.ToolButtonStart, "Start"},     {form.ToolButtonStop, "Stop"},
        {form.ToolButtonClear, "Clear"},     {form.ToolButtonAutoscroll, "Autoscroll"},
        {form.ToolButtonFilters, "Filters"}, {form.ToolButtonExport, "Export"}};
    for (const auto& [button, hint] : buttons) {
      QCOMPARE(button->text(), QString::fromLatin1(hint));
      QCOMPARE(button->toolTip(), QString::fromLatin1(hint));
    }
    // The button carries the menu item's action itself, so enabling or triggering one also affects
    // the other.
    QCOMPARE(form.ToolButtonFilters->defaultAction(), form.MainMenuFilters);
    QVERIFY(form.ToolButtonAutoscroll->isCheckable());

    // Menus with their captions.
    QStringList menus;
    // Each top-level entry is rendered as "caption: items", with the & mnemonic markers kept and
    // separators shown as "-".
    for (QAction* menu : form.menuBar()->actions()) {
      QStringList items;
      for (QAction* item : menu->menu()->actions()) {
        items << (item->isSeparator() ? QStringLiteral("-") : item->text());
      }
      menus << menu->text() + QStringLiteral(": ") + items.join(QLatin1Char(','));
    }
    QCOMPARE(menus, QStringList({
                        "&File: &Open capture...,Save capture &as...,-,E&xit",
                        "&Sniffer: St&art,St&op,-,&Clear,Auto&scroll,-,&Filters...,Ca&pture "
                        "filter...,&Interface,&Remote capture...,-,&Export...",
                        "&View: &Resolve host names,Show host &names in the list",
                        "S&tatistics: &Overview...",
                        "&Help: &Help,&Frequently Asked Questions,-,&About...",
                    }));
    QVERIFY(form.MainMenuAutoscroll->isCheckable());

    // Every index below kMenuImageCount must give a non-null 16x16 pixmap, and the index just past
    // the end gives a null icon, so the count matches the images.
    for (int index = 0; index < lumacap::kMenuImageCount; ++index) {
      QVERIFY2(!lumacap::ImageListMenu(index).pixmap(16, 16).isNull(),
               qPrintable(QString::number(index)));
    }
    QVERIFY(lumacap::ImageListMenu(lumacap::kMenuImageCount).isNull());

    // Status bar: logo, state text, an empty panel.
    QCOMPARE(form.StatusPanelLogo->width(), 18);
    QVERIFY(!form.StatusPanelLogo->pixmap().isNull());
    QCOMPARE(form.StatusPanelText->width(), 100);
    QCOMPARE(form.StatusPanelEmpty->width(), 50);
    QVERIFY(form.StatusPanelEmpty->text().isEmpty());
  }

  // Every item of every menu has a key of its own in its menu (the
  // Interface menu too, once it is made), and the usual shortcuts work.
  void keys() {
    // Upper case here, mixed case in closeWithoutPrompt, so the switch must work in both
    // spellings. The Ctrl+Q close at the end has no box answerer and relies on the prompt being
    // off.
    TFormMain form({QStringLiteral("-NOPROMPTONCLOSE")});
    // The Interface submenu is filled only when rebuilt, so it is filled here before its keys are
    // checked.
    form.RebuildInterfaceMenu();
    QList<QMenu*> menus{form.MainMenuInterface};
    for (QAction* menu : form.menuBar()->actions()) menus << menu->menu();
    for (QMenu* menu : menus) {
      QSet<QChar> taken;
      for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        const QString text = item->text();
        // The first & that is followed by a character other than & marks the key; for example,
        // "Save capture &as..." gives 'a'. An item without one fails.
        const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("&[^&]")));
        QVERIFY2(at >= 0, qPrintable(menu->title() + QStringLiteral(": ") + text));
        // Lower-cased, so 'A' and 'a' in one menu count as the same key.
        const QChar key = text[at + 1].toLower();
        QVERIFY2(!taken.contains(key), qPrintable(menu->title() + QStringLiteral(": ") + text));
        taken.insert(key);
      }
    }
    // PortableText spells keys the same on every platform, and several shortcuts are joined with
    // spaces; for example, Save capture's two keys give "Ctrl+S Ctrl+Shift+S".
    const auto keys_of = [](QAction* action) {
      QStringList keys;
      for (const QKeySequence& each : action->shortcuts()) {
        keys << each.toString(QKeySequence::PortableText);
      }
      return keys.join(QLatin1Char(' '));
    };
    QCOMPARE(keys_of(form.MainMenuOpenCapture), QStringLiteral("Ctrl+O"));
    QCOMPARE(keys_of(form.MainMenuSaveCapture), QStringLiteral("Ctrl+S Ctrl+Shift+S"));
    QCOMPARE(keys_of(form.MainMenuExit), QStringLiteral("Ctrl+Q"));
    QCOMPARE(keys_of(form.MainMenuFAQ), QStringLiteral("F1"));

    // Ctrl+E starts a capture and stops it again.
    auto endless = Endless(0, 1);
    QVERIFY(endless);
    form.CaptureOptions.file = endless->path();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Right after the key the start may still be opening or may already have a sniffer thread, so
    // either state is accepted.
    QTest::keyClick(&form, Qt::Key_E, Qt::ControlModifier);
    QVERIFY(form.Opening() || form.ThreadSniffer);
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return form.ThreadSniffer != nullptr; }));
    // The second press is checked straight after the key: the thread is gone and the status reads
    // Ready without running events first.
    QTest::keyClick(&form, Qt::Key_E, Qt::ControlModifier);
    QVERIFY(!form.ThreadSniffer);
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    // Ctrl+Q ends the program through the close.
    QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!form.isVisible());
  }

  // Starts on an interface name that does not exist, so opening fails and the window must return
  // to idle.
  void failedStartStaysIdle() {
    TFormMain form({});
    form.CaptureOptions.interface = "lumacap-none0";
    StatusLog log(form);
    BoxAnswerer answerer(QMessageBox::Ok);
    // StartCapture reports false when no capture comes up.
    QVERIFY(!lumacap::testing::StartCapture(form));

    QCOMPARE(answerer.boxes().size(), size_t(1));
    const auto& box = answerer.boxes().front();
    QCOMPARE(box.title, QStringLiteral("Lumacap"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Cannot start the sniffer!"));
    // The second line is a nonzero code, possibly negative, then a colon, a space and a message,
    // such as "-1: x".
    QVERIFY2(
        QRegularExpression(QStringLiteral("^-?[1-9][0-9]*: \\S.*$")).match(lines[1]).hasMatch(),
        qPrintable(lines[1]));
    QVERIFY(!form.ThreadSniffer);
    // The failed start goes from Starting straight back to Ready, with no Sniffing or Stopping in
    // between.
    QCOMPARE(log.texts, QStringList({"Starting...", "Ready."}));
    // The hourglass is down while the box waits for the user, and after.
    QCOMPARE(log.hourglass, QList<bool>({true, false}));
    // No override cursor is left behind on the application's cursor stack.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    VERIFY_STATES(form, false, false);
  }

  // A capture helper that never reports the capture open (a filter that
  // takes long to compile, a helper that hangs): the window is served
  // meanwhile, and Stop abandons the start at once and ends the helper.
  void aStartThatWaitsForItsHelperStops() {
    // The script writes its process id here, so the test can watch that process.
    const QString pid_file = dir_.filePath(QStringLiteral("helper.pid"));
    const QString helper = dir_.filePath(QStringLiteral("silent-helper"));
    QFile script(helper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The shell writes its own id and then replaces itself with sleep through exec, so the id
    // stays that of the live process, and nothing ever reports the capture open.
    script.write(
        QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 1000\n").arg(pid_file).toUtf8());
    script.close();
    // Owner-only permissions, with execute, so the script can run as the helper.
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Each capture started from now on launches this script as its helper; the empty path set at
    // the end of the test restores the default.
    lumacap::SetCaptureHelperPath(helper.toStdString());
    TFormMain form({});
    StatusLog log(form);
    BoxAnswerer answerer(QMessageBox::Ok);

    // Returns while the start is still waiting for the helper, with the window in its opening
    // state.
    form.MainMenuStartClick();
    QVERIFY(form.Opening());
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return QFile::exists(pid_file); }));
    QFile pid_text(pid_file);
    // The file can appear before the id is written, so the wait goes on until it opens with some
    // content.
    QVERIFY(lumacap::testing::RunEventsUntil(
        [&] { return pid_text.open(QIODevice::ReadOnly) && pid_text.size() > 0; }));
    // A /proc entry remains until the process has ended and been reaped, so this check ties the
    // test to Linux.
    const QString proc =
        QStringLiteral("/proc/") + QString::fromLatin1(pid_text.readAll()).trimmed();
    QVERIFY(QFile::exists(proc));
    QCOMPARE(form.StatusText(), QStringLiteral("Starting..."));
    // A start that is still opening counts as capturing for the command states: Stop is on, and
    // Start and Export are off.
    VERIFY_STATES(form, true, false);

    // Stop during opening abandons the start at once; the checks that follow run without
    // processing events.
    form.MainMenuStopClick();
    QVERIFY(!form.Opening());
    QVERIFY(!form.ThreadSniffer);
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    VERIFY_STATES(form, false, false);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The helper is ended and reaped, off the window's thread.
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return !QFile::exists(proc); }, 10000));
    // The predicate never holds, so this just runs events for the full 100. Any late box or status
    // text would then show up in the checks below.
    lumacap::testing::RunEventsUntil([] { return false; }, 100);
    QVERIFY(answerer.boxes().empty());
    QCOMPARE(log.texts, QStringList({"Starting...", "Ready."}));
    lumacap::SetCaptureHelperPath({});
  }

  // Replaces the file chosen by FormReplaying with an endless one for the first capture;
  // three.pcap, already written by that call, is reused for the second.
  void startStopStartAppends() {
    auto form = FormReplaying(3);
    auto endless = Endless(0, 3);
    QVERIFY(endless);
    form->CaptureOptions.file = endless->path();
    StatusLog log(*form);

    QVERIFY(lumacap::testing::StartCapture(*form));
    QCOMPARE(form->StatusText(), QStringLiteral("Sniffing..."));
    VERIFY_STATES(*form, true, false);
    // The thread reads the window's own filter settings through a pointer, so the same object is
    // compared by address.
    QVERIFY(form->ThreadSniffer->Filters == &form->Filters);
    // Polls while processing events until the three rows from the endless file have arrived.
    QTRY_COMPARE(form->ListModel()->rowCount(), 3);
    QVERIFY(form->ThreadSniffer);  // still capturing: the source has not ended

    // Closed before Stop, because the capture is blocked reading it until then.
    endless->Close();
    form->MainMenuStopClick();
    QVERIFY(!form->ThreadSniffer);
    VERIFY_STATES(*form, false, true);
    QCOMPARE(log.texts, QStringList({"Starting...", "Sniffing...", "Stopping...", "Ready."}));
    // The hourglass is up even as Ready is set, and is taken down only afterwards, as the next
    // check shows.
    QCOMPARE(log.hourglass, QList<bool>({true, true, true, true}));
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // A second capture appends to the rows of the first; Export waits for
    // Stop, which the window runs by itself when the file has ended.
    form->CaptureOptions.file = CaptureFile("three.pcap", 3).toStdString();
    log.texts.clear();
    BoxAnswerer answerer(QMessageBox::Ok);
    form->MainMenuStartClick();
    VERIFY_STATES(*form, true, false);
    // The window stops by itself at the end of the file, first leaving the opening state and then
    // dropping the thread.
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return !form->Opening(); }));
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return !form->ThreadSniffer; }));
    // Three rows from the first capture plus three from the second.
    QCOMPARE(form->ListModel()->rowCount(), 6);
    VERIFY_STATES(*form, false, true);
    QCOMPARE(log.texts, QStringList({"Starting...", "Sniffing...", "Stopping...", "Ready."}));
    QVERIFY(answerer.boxes().empty());  // a file's end is no failure
    QCOMPARE(form->PacketList->Count(), 6);

    // Clear disables Export and puts the previous text back.
    log.texts.clear();
    log.hourglass.clear();
    // Clear works while idle and empties both the view's model and the packet list.
    form->MainMenuClearClick();
    QCOMPARE(form->ListModel()->rowCount(), 0);
    QCOMPARE(form->PacketList->Count(), 0);
    VERIFY_STATES(*form, false, false);
    QCOMPARE(log.texts, QStringList({"Clearing...", "Ready."}));
    QCOMPARE(log.hourglass, QList<bool>({true, true}));
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // The capture ends by itself on a read error, and the window shows one warning that gives the
  // reason.
  void aCaptureThatCannotReadOnStopsAndSaysWhy() {
    // A capture file cut short inside its third datagram: reading it fails
    // after two, as a live capture fails when its interface goes away.
    const QString path = dir_.filePath(QStringLiteral("cut.pcap"));
    QVERIFY(lumacap::testing::WriteCaptureFile(path.toStdString(), 0, 3));
    QFile file(path);
    // Truncates the file in place to 10 bytes short of its full size.
    QVERIFY(file.resize(file.size() - 10));
    TFormMain form({});
    form.CaptureOptions.file = path.toStdString();
    StatusLog log(form);
    BoxAnswerer answerer(QMessageBox::Ok);
    form.MainMenuStartClick();
    // Waiting for the box is enough: by then the thread is gone and all four status texts have
    // been shown.
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return !answerer.boxes().empty(); }));

    QVERIFY(!form.ThreadSniffer);
    QCOMPARE(form.ListModel()->rowCount(), 2);
    VERIFY_STATES(form, false, true);
    QCOMPARE(log.texts, QStringList({"Starting...", "Sniffing...", "Stopping...", "Ready."}));
    QCOMPARE(answerer.boxes().size(), size_t(1));
    const auto& box = answerer.boxes().front();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Lumacap"));
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("The capture stopped: the interface or capture file could "
                                      "not be read any more."));
    // The second line carries the reader's own description of the error, which for this file
    // contains "cut short".
    QVERIFY2(lines[1].contains(QStringLiteral("cut short")), qPrintable(lines[1]));
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // An empty file gives no rows, so Export stays disabled after Stop.
  void stopWithoutRowsKeepsExportDisabled() {
    auto form = FormReplaying(0);
    QVERIFY(lumacap::testing::StartCapture(*form));
    form->MainMenuStopClick();
    QCOMPARE(form->StatusText(), QStringLiteral("Ready."));
    VERIFY_STATES(*form, false, false);
  }

  // No and Cancel both keep the window open; only Yes closes it.
  void closeConfirmation_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("No") << int(QMessageBox::No) << false;
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
  }

  void closeConfirmation() {
    QFETCH(int, answer);
    QFETCH(bool, closes);
    auto form = FormReplaying(3);
    auto endless = Endless(0, 3);
    QVERIFY(endless);
    form->CaptureOptions.file = endless->path();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(lumacap::testing::StartCapture(*form));
    StatusLog log(*form);

    // A capture blocked on the pipe ends only with it (see EndlessCaptureFile).
    if (closes) endless->Close();
    // Answers the close question with this row's button.
    BoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
    // close() returns whether the window accepted the close.
    QCOMPARE(form->close(), closes);

    QCOMPARE(answerer.boxes().size(), size_t(1));
    const auto& box = answerer.boxes().front();
    QCOMPARE(box.title, QStringLiteral("Lumacap"));
    QCOMPARE(box.text, QStringLiteral("Close the application?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // No is the default button, so pressing Enter does not close the window.
    QCOMPARE(box.default_button, QMessageBox::No);
    if (closes) {
      QVERIFY(!form->isVisible());
      QVERIFY(!form->ThreadSniffer);
      // The StatusLog was made after the start, so it sees only the stop that closing runs:
      // Stopping, then Ready.
      QCOMPARE(log.texts, QStringList({"Stopping...", "Ready."}));
    } else {
      // The capture goes on as if nothing happened.
      QVERIFY(form->isVisible());
      QVERIFY(form->ThreadSniffer);
      // Refusing the close changes no status text at all.
      QVERIFY(log.texts.isEmpty());
      QCOMPARE(form->StatusText(), QStringLiteral("Sniffing..."));
      VERIFY_STATES(*form, true, false);
      // Stops the capture so the window is idle when it is destroyed at the end of the test.
      endless->Close();
      form->MainMenuStopClick();
    }
  }

  // With the prompt switched off, Exit during a capture closes the window at once, stops the
  // sniffer and asks nothing, even with an answerer ready to refuse.
  void closeWithoutPrompt() {
    auto form = FormReplaying(3, {QStringLiteral("-NoPromptOnClose")});
    form->show();
    form->MainMenuStartClick();
    BoxAnswerer answerer(QMessageBox::No);
    form->MainMenuExitClick();
    QVERIFY(answerer.boxes().empty());
    QVERIFY(!form->isVisible());
    QVERIFY(!form->ThreadSniffer);
    QCOMPARE(form->StatusText(), QStringLiteral("Ready."));
  }

  // Covers all three ways to toggle autoscroll: triggering the menu action, clicking the tool
  // button and calling the slot directly. After each one, menu and button agree.
  void autoscrollKeepsMenuAndButtonInStep() {
    TFormMain form({});
    QVERIFY(form.MainMenuAutoscroll->isChecked());
    form.MainMenuAutoscroll->trigger();  // the user picks the menu item
    QVERIFY(!form.MainMenuAutoscroll->isChecked());
    QVERIFY(!form.ToolButtonAutoscroll->isChecked());
    form.ToolButtonAutoscroll->click();  // the user presses the tool button
    QVERIFY(form.MainMenuAutoscroll->isChecked());
    QVERIFY(form.ToolButtonAutoscroll->isChecked());
    form.MainMenuAutoscrollClick();
    QVERIFY(!form.MainMenuAutoscroll->isChecked());
    QVERIFY(!form.ToolButtonAutoscroll->isChecked());
  }

  // OpenUrl is replaced so that nothing is opened outside the test, and each requested URL is
  // recorded instead.
  void faqDocument() {
    const QString path = TFormMain::FAQPath();
    QVERIFY(path.endsWith(QStringLiteral("/LumacapFAQ.html")));
    QVERIFY(QFileInfo(path).isAbsolute());
    TFormMain form({});
    QList<QUrl> opened;
    form.OpenUrl = [&opened](const QUrl& url) {
      opened << url;
      return true;
    };

    // The missing-document case can only run when no document is installed; otherwise this half is
    // skipped.
    if (!QFile::exists(path)) {
      BoxAnswerer answerer(QMessageBox::Ok);
      form.MainMenuFAQClick();
      QCOMPARE(answerer.boxes().size(), size_t(1));
      QCOMPARE(answerer.boxes().front().text,
               QStringLiteral("Unable to locate file ") + path + ".");
      QCOMPARE(answerer.boxes().front().icon, QMessageBox::Warning);
      QVERIFY(opened.isEmpty());
    }

    const bool made = !QFile::exists(path);
    if (made) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("<html></html>");
    }
    BoxAnswerer answerer(QMessageBox::Ok);
    form.MainMenuFAQClick();
    // Removed before the checks, since a failing QVERIFY returns and would skip any later removal.
    if (made) QFile::remove(path);
    QVERIFY(answerer.boxes().empty());
    // The document is opened as a local-file URL built from FAQPath.
    QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(path)}));
  }

  void logoDoubleClickOpensAbout() {
    TFormMain form({});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    DialogCloser closer;
    // A double click is the second press; the box opens at its release.
    const auto double_click = [](QWidget* panel, QPoint at) {
      QTest::mouseClick(panel, Qt::LeftButton, {}, at);
      QTest::mouseDClick(panel, Qt::LeftButton, {}, at);
      QTest::mouseRelease(panel, Qt::LeftButton, {}, at);
    };
    // Double clicks on the text and empty panels must open nothing.
    double_click(form.StatusPanelText, QPoint(10, 5));
    double_click(form.StatusPanelEmpty, QPoint(10, 5));
    QVERIFY(closer.titles().isEmpty());
    double_click(form.StatusPanelLogo, QPoint(4, 4));
    QCOMPARE(closer.titles(), QStringList({"About Lumacap"}));
    // A single click does nothing (the double click's state was reset at
    // its release).
    QTest::mouseClick(form.StatusPanelLogo, Qt::LeftButton, {}, QPoint(4, 4));
    QCOMPARE(closer.titles().size(), 1);
  }

  // The window starts without a filters dialog, so the command is first tried with none.
  void filtersCommandShowsTheDialog() {
    TFormMain form({});
    form.MainMenuFiltersClick();  // no dialog yet: nothing happens
    // Parented to the window so it is destroyed with it, and built over the window's own filter
    // settings.
    form.FormFilters = new lumacap::TFormFilters(form.Filters, &form);
    DialogCloser closer;
    // The tool button runs the shared Filters action, so this also shows the button reaches the
    // dialog.
    form.ToolButtonFilters->click();
    QCOMPARE(closer.titles(), QStringList({"Filters"}));
    QVERIFY(form.Filters == lumacap::FilterSettings{});  // cancelled: nothing written
  }

  void aboutCommandShowsAFreshBoxEachTime() {
    TFormMain form({});
    DialogCloser closer;
    // Two calls open two boxes, each recorded under the same title.
    form.MainMenuAboutClick();
    form.MainMenuAboutClick();
    QCOMPARE(closer.titles(), QStringList({"About Lumacap", "About Lumacap"}));
  }

  void memoStaysWithinAThirdOfTheWindow() {
    TFormMain form({});
    form.resize(800, 600);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Integer division of the outer height, frame included; for example, an outer height of 420
    // gives 140.
    const auto third = [&form] { return form.frameGeometry().height() / 3; };
    QCOMPARE(form.MemoPacketData->height(), 85);

    // Drag the splitter far up: it stops at a third of the window.
    QSplitterHandle* handle = form.SplitterMain->handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Dragging 400 up would make the pane far taller than a third, so the limit must apply.
    QTest::mouseMove(handle, grip - QPoint(0, 400));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 400));
    QTRY_COMPARE(form.MemoPacketData->height(), third());

    // The rule counts the outer height, frame included.
    const int frame = form.frameGeometry().height() - form.height();
    const auto resize_outer = [&form, frame](int outer) { form.resize(800, outer - frame); };

    // A smaller window shrinks the tall pane to a third of the new height.
    resize_outer(420);
    QTRY_COMPARE(form.frameGeometry().height(), 420);
    // 420 / 3 = 140, so the pane is shrunk to that height.
    QTRY_COMPARE(form.MemoPacketData->height(), 140);

    // Growing the window leaves the pane alone; a pane shorter than the new
    // third is not touched by a smaller window.
    resize_outer(700);
    QTRY_COMPARE(form.frameGeometry().height(), 700);
    // Growing to 700 raises the limit to 233 but does not enlarge the pane.
    QCOMPARE(form.MemoPacketData->height(), 140);
    // Sets the pane to 90 directly, below any third used next.
    form.SplitterMain->setSizes({500, 90});
    QTRY_COMPARE(form.MemoPacketData->height(), 90);
    resize_outer(330);
    QTRY_COMPARE(form.frameGeometry().height(), 330);
    // A third of 330 is 110, above 90, so the pane keeps its height.
    QCOMPARE(form.MemoPacketData->height(), 90);
  }
};

// Makes the application object and runs the slots in order; the .moc include is needed because the
// Q_OBJECT class is defined in this file.
QTEST_MAIN(FormMainTest)
#include "form_main_test.moc"
