/*
 * Tests the main window's packet list view against its record store. Records go into the store
 * through StoreFeeder or a PacketPipeline, whose hand-offs only note the new count; the view
 * catches up on the next frame or on FlushPendingRows, so most tests flush before they read rows.
 * Tests then read cells from the model, drive selection through the selection model, and check the
 * payload pane. The cases cover column widths and middle elision for long IPv6 addresses, the
 * store's bound and the trims that keep it, Clear while stopped and during a capture, and
 * autoscroll.
 */
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "core/packet_pipeline.h"
#include "core/payload_text.h"
#include "gui/form_main.h"
#include "gui/middle_elide_delegate.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"

using lumacap::PacketList;
using lumacap::PacketListModel;
using lumacap::TFormMain;
using lumacap::testing::DetailOf;
using lumacap::testing::StoreFeeder;

namespace {

// Selects the whole row and replaces any earlier selection, which triggers the payload pane. It
// then moves the current index with NoUpdate, so the selection just made stays untouched while
// CurrentRow can see the row as current.
void SelectRow(TFormMain& form, int row) {
  form.ListViewSniffer->selectionModel()->select(
      form.ListModel()->index(row, 0),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  form.ListViewSniffer->selectionModel()->setCurrentIndex(form.ListModel()->index(row, 0),
                                                          QItemSelectionModel::NoUpdate);
}

// Reads the display text straight from the model, so it does not depend on what the view has
// painted or elided.
QString Cell(TFormMain& form, int row, int column) {
  return form.ListModel()->data(form.ListModel()->index(row, column)).toString();
}

// A UDP datagram over IPv6 between two addresses that use all eight groups.
std::vector<std::uint8_t> LongAddressDatagram() {
  // 48 bytes: a 40-byte IPv6 header and an 8-byte UDP header with no payload. Every other byte,
  // the checksum included, stays zero.
  std::vector<std::uint8_t> b(48, 0);
  // Version 6 in the high nibble; traffic class and flow label stay zero.
  b[0] = 0x60;
  b[5] = 8;   // payload length: the UDP header
  b[6] = 17;  // UDP
  b[7] = 64;
  for (int i = 0; i < 16; ++i) {
    // Source bytes 0x20 to 0x2f make eight four-digit groups, so no group can be shortened or
    // compressed in the text form.
    b[8 + i] = static_cast<std::uint8_t>(0x20 + i);  // 2021:2223:...:2e2f
    b[24 + i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  // 0x1388 is 5000, big-endian; byte 43 holds destination port 53 and byte 45 holds the UDP length
  // of 8.
  b[40] = 0x13;  // port 5000 to 53
  b[41] = 0x88;
  b[43] = 53;
  b[45] = 8;
  return b;
}

// Gives -1 when nothing is current, the same value SelectedRow uses for no selection, so the trim
// test can compare both against one expected number.
int CurrentRow(TFormMain& form) {
  const QModelIndex current = form.ListViewSniffer->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

}  // namespace

class PacketListViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Keeps the application running when a test's window closes, so later slots still have it.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void rowsShowTheirRecords() {
    TFormMain form({});
    StoreFeeder feeder(form);
    feeder.Feed(3);
    form.ListViewSniffer->FlushPendingRows();
    QCOMPARE(form.ListModel()->rowCount(), 3);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{1,2}:\\d\\d:\\d\\d\\.\\d{3}$"))
                .match(Cell(form, 1, 0))
                .hasMatch());
    QCOMPARE(Cell(form, 1, 1), QStringLiteral("10.0.0.1"));
    QCOMPARE(Cell(form, 1, 2), QStringLiteral("10.0.0.2"));
    QCOMPARE(Cell(form, 1, 3), QStringLiteral("39"));  // 20 + 8 + 11
    QCOMPARE(Cell(form, 1, 4), QStringLiteral("UDP"));
    QVERIFY(Cell(form, 1, PacketListModel::kInfoColumn).contains(QStringLiteral("40000")));
    const QModelIndex length = form.ListModel()->index(1, 3);
    // The length column is centred both ways, unlike the text columns.
    QCOMPARE(Qt::Alignment(form.ListModel()->data(length, Qt::TextAlignmentRole).toInt()),
             Qt::AlignHCenter | Qt::AlignVCenter);

    // The store emptied behind the view's back: the rows show nothing and
    // selecting one neither fails nor shows a stale payload.
    form.PacketList->ClearPacketList();
    // The model still reports three rows because it has not been told of the clear, but each cell
    // reads as empty instead of touching a missing record.
    for (int column = 0; column < PacketListModel::ColumnCount; ++column) {
      QVERIFY(Cell(form, 2, column).isEmpty());
    }
    QVERIFY(!form.ListModel()->DetailText(2).has_value());
    form.MemoPacketData->setPlainText(QStringLiteral("stale"));
    SelectRow(form, 2);
    QVERIFY(form.MemoPacketData->toPlainText().isEmpty());
    // The next hand-off brings the view back to the store.
    form.UpdateListView(0);
    form.ListViewSniffer->FlushPendingRows();
    QCOMPARE(form.ListModel()->rowCount(), 0);
  }

  void longAddressesWidenTheirColumnsOrAreElidedInTheMiddle() {
    TFormMain form({});
    form.resize(800, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    lumacap::PacketListView* view = form.ListViewSniffer;
    QList<int> widths;
    // Widths before any row arrives are the baseline that the later checks compare against.
    for (int column = 0; column < PacketListModel::ColumnCount; ++column) {
      widths << view->columnWidth(column);
    }

    StoreFeeder feeder(form);
    feeder.Feed(1);
    const std::vector<std::uint8_t> datagram = LongAddressDatagram();
    // A second way into the same store. Its callback hands counts to UpdateListView, as a capture
    // does, so the view sees these records just as it sees the feeder's.
    lumacap::PacketPipeline pipeline(*form.PacketList, form.Filters,
                                     [&form](std::int32_t count) { form.UpdateListView(count); });
    QCOMPARE(pipeline.ProcessPacket(datagram.data(), datagram.size(), lumacap::CaptureTimeNow(),
                                    lumacap::IpVersion::V6),
             lumacap::PacketOutcome::Stored);
    view->FlushPendingRows();
    const QString source = QStringLiteral("2021:2223:2425:2627:2829:2a2b:2c2d:2e2f");
    // Row 1, because row 0 holds the feeder's record.
    QCOMPARE(Cell(form, 1, 1), source);
    QCOMPARE(Cell(form, 1, 2), QStringLiteral("a0a1:a2a3:a4a5:a6a7:a8a9:aaab:acad:aeaf"));

    // The address columns widened to show the whole addresses; the others
    // kept their widths, but Info, which reaches the window's edge.
    QVERIFY(view->horizontalHeader()->stretchLastSection());
    // Info is left out because the stretched last section changes width with the others.
    for (int column = 0; column < PacketListModel::kInfoColumn; ++column) {
      if (column == 1 || column == 2) {
        QVERIFY(view->columnWidth(column) > widths[column]);
        QVERIFY(view->fontMetrics().horizontalAdvance(Cell(form, 1, column)) <
                view->columnWidth(column));
      } else {
        QCOMPARE(view->columnWidth(column), widths[column]);
      }
    }
    // A width the user gives a column is kept, as rows come: then there is
    // no room, and the address is elided.
    view->horizontalHeader()->resizeSection(1, widths[1]);
    QCOMPARE(pipeline.ProcessPacket(datagram.data(), datagram.size(), lumacap::CaptureTimeNow(),
                                    lumacap::IpVersion::V6),
             lumacap::PacketOutcome::Stored);
    view->FlushPendingRows();
    QCOMPARE(view->columnWidth(1), widths[1]);
    // The kept width is now too narrow for the full address, so it must be elided.
    QVERIFY(view->fontMetrics().horizontalAdvance(source) > view->columnWidth(1));

    // Both address columns paint their text elided in the middle; the others
    // as the view does, at the end.
    for (int column = 0; column < PacketListModel::ColumnCount; ++column) {
      const bool address = column == lumacap::PacketListView::kSourceColumn ||
                           column == lumacap::PacketListView::kDestinationColumn;
      auto* delegate =
          qobject_cast<lumacap::MiddleElideDelegate*>(view->itemDelegateForColumn(column));
      QCOMPARE(delegate != nullptr, address);
      if (delegate == nullptr) continue;
      QStyleOptionViewItem option;
      option.initFrom(view);
      delegate->initStyleOption(&option, form.ListModel()->index(1, column));
      QCOMPARE(option.textElideMode, Qt::ElideMiddle);
      QCOMPARE(option.text, Cell(form, 1, column));
      // What a cell of that width shows: both ends of the address.
      const QString shown =
          option.fontMetrics.elidedText(option.text, option.textElideMode, widths[1]);
      // U+2026 is the single-character ellipsis that elidedText inserts.
      QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
      QVERIFY2(shown.startsWith(option.text.left(4)) && shown.endsWith(option.text.right(4)),
               qPrintable(shown));
    }
    // Only the address delegates elide in the middle; the view's own mode for other columns stays
    // at the end.
    QCOMPARE(view->textElideMode(), Qt::ElideRight);
  }

  void viewCatchesUpOncePerFrame() {
    TFormMain form({});
    StoreFeeder feeder(form);
    feeder.Feed(10);
    // The hand-offs only noted the store; the view hears of it a frame later.
    QCOMPARE(form.ListModel()->rowCount(), 0);
    // QTRY_COMPARE runs the event loop until the compare holds or times out, which lets the
    // frame-driven catch-up happen.
    QTRY_COMPARE(form.ListModel()->rowCount(), 10);
  }

  void storeBoundSeenByTheView() {
    TFormMain form({});
    StoreFeeder feeder(form);
    feeder.Feed(PacketList::PacketListLimit);
    form.ListViewSniffer->FlushPendingRows();
    // The limit is 100000 records, all shown after the flush.
    QCOMPARE(form.ListModel()->rowCount(), 100000);
    feeder.Feed(1);
    form.ListViewSniffer->FlushPendingRows();
    // One more record makes 100001, and the store drops 101 from its front: 100001 - 101 = 99900.
    QCOMPARE(form.ListModel()->rowCount(), 99900);
    std::string newest;
    {
      const auto locked = form.PacketList->LockList();
      newest = lumacap::PacketDetailText(*locked.Get(99899));
    }
    // The last row, 99899, is the newest record, and its payload is the feeder's 100001st,
    // numbered 100000 from zero.
    QCOMPARE(form.ListModel()->DetailText(99899).value(), newest);
    QVERIFY(QString::fromStdString(*form.ListModel()->DetailText(99899))
                .endsWith(QString::fromStdString(lumacap::testing::PayloadOf(100000))));
    feeder.Feed(100);
    form.ListViewSniffer->FlushPendingRows();
    // 99900 + 100 reaches the limit without passing it, so nothing is trimmed.
    QCOMPARE(form.ListModel()->rowCount(), 100000);
  }

  void selectionFollowsItsRecordAcrossATrim_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("expected");
    // With 101 rows trimmed from the front, a row r that survives moves to r - 101. Rows 0 to 100
    // are among those dropped, so their selection goes.
    QTest::newRow("5000 -> 4899") << 5000 << 4899;
    QTest::newRow("101 -> 0") << 101 << 0;
    QTest::newRow("100 -> gone") << 100 << -1;
    QTest::newRow("0 -> gone") << 0 << -1;
    QTest::newRow("last row") << 99999 << 99898;
  }

  void selectionFollowsItsRecordAcrossATrim() {
    QFETCH(int, selected);
    QFETCH(int, expected);
    TFormMain form({});
    form.resize(800, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    StoreFeeder feeder(form);
    feeder.Feed(PacketList::PacketListLimit);
    form.ListViewSniffer->FlushPendingRows();

    SelectRow(form, selected);
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(selected));

    feeder.Feed(1);  // the store trims 101 records from its front
    form.ListViewSniffer->FlushPendingRows();
    QCOMPARE(form.ListViewSniffer->SelectedRow(), expected);
    QCOMPARE(CurrentRow(form), expected);
    // The flush must not leave the view marked as updating, or later selection changes would not
    // reach the pane.
    QVERIFY(!form.ListViewSniffer->Updating());
    if (expected >= 0) {
      // Same record, same payload shown.
      QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(selected));
      // DetailText breaks lines with CRLF while the pane text has plain newlines, so the text is
      // normalised before it is compared.
      QCOMPARE(
          QString::fromStdString(*form.ListModel()->DetailText(expected)).replace("\r\n", "\n"),
          DetailOf(selected));
    } else {
      QVERIFY(form.MemoPacketData->toPlainText().isEmpty());
    }
  }

  void trimsBetweenFramesAreOneBatch() {
    // Several trims before the view hears of them: the selection still
    // follows its record.
    TFormMain form({});
    StoreFeeder feeder(form);
    feeder.Feed(PacketList::PacketListLimit);
    form.ListViewSniffer->FlushPendingRows();
    SelectRow(form, 50000);
    // From a full store, 1 record triggers the first trim down to 99900; each further 101 passes
    // the limit again, making four trims of 101, or 404 records.
    feeder.Feed(1 + 101 * 3);                              // four trims: 404 records gone
    QCOMPARE(form.ListViewSniffer->SelectedRow(), 50000);  // the view has not been told yet
    form.ListViewSniffer->FlushPendingRows();
    QCOMPARE(form.ListViewSniffer->SelectedRow(), 50000 - 404);
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(50000));
    // After catching up, the model's row count matches the store, so no stale rows remain past the
    // end.
    QCOMPARE(form.ListModel()->rowCount(), form.PacketList->Count());
  }

  void selectingShowsThePayload() {
    TFormMain form({});
    StoreFeeder feeder(form);
    feeder.Feed(3);
    form.ListViewSniffer->FlushPendingRows();
    SelectRow(form, 1);
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(1));
    SelectRow(form, 2);
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(2));
    form.ListViewSniffer->clearSelection();
    QVERIFY(form.MemoPacketData->toPlainText().isEmpty());

    // While the view is being updated, selection changes leave the pane.
    SelectRow(form, 0);
    form.ListViewSniffer->SetUpdating(true);
    SelectRow(form, 2);
    form.ListViewSniffer->clearSelection();
    form.ListViewSniffer->SetUpdating(false);
    // The selection changes made while updating were ignored, so the pane still shows row 0's
    // payload.
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(0));
  }

  void payloadIsEscaped() {
    TFormMain form({});
    lumacap::PacketPipeline pipeline(*form.PacketList, form.Filters,
                                     [&form](std::int32_t count) { form.UpdateListView(count); });
    const auto datagram = lumacap::fixtures::UdpIpDatagram(
        1, 2, lumacap::fixtures::Bytes{0x47, 0x45, 0x54, 0x20, 0x2F, 0x0D, 0x0A, 0x00, 0xFF});
    pipeline.ProcessPacket(datagram.data(), datagram.size(), lumacap::CaptureTimeNow());
    form.ListViewSniffer->FlushPendingRows();
    SelectRow(form, 0);
    // Printable characters pass through, and any other byte, the space included, shows as its hex
    // value in angle brackets after a length line.
    QCOMPARE(form.MemoPacketData->toPlainText(),
             QStringLiteral("Data length: 9\nGET<20>/<D><A><0><FF>"));
  }

  void clearWhileStopped() {
    TFormMain form({});
    StoreFeeder feeder(form);
    feeder.Feed(5);
    form.ListViewSniffer->FlushPendingRows();
    SelectRow(form, 3);
    QStringList texts;
    connect(&form, &TFormMain::StatusTextChanged, this, [&texts](const QString& t) { texts << t; });
    form.MainMenuClearClick();
    // Clear reports its two status texts in this order.
    QCOMPARE(texts, QStringList({"Clearing...", "Ready."}));
    QCOMPARE(form.ListModel()->rowCount(), 0);
    QCOMPARE(form.PacketList->Count(), 0);
    QCOMPARE(form.ListViewSniffer->SelectedRow(), -1);
    QVERIFY(form.MemoPacketData->toPlainText().isEmpty());
    // With nothing stored, both export controls are disabled.
    QVERIFY(!form.MainMenuExport->isEnabled());
    QVERIFY(!form.ToolButtonExport->isEnabled());
  }

  void clearDuringACapture() {
    QTemporaryDir dir;
    TFormMain form({});
    // Four datagrams, then a capture that waits for more until it is closed.
    lumacap::testing::EndlessCaptureFile file(
        dir.filePath(QStringLiteral("four.pcap")).toStdString(), 0, 4);
    QVERIFY(file.ok());
    form.CaptureOptions.file = file.path();
    QVERIFY(lumacap::testing::StartCapture(form));
    QTRY_COMPARE(form.ListModel()->rowCount(), 4);
    SelectRow(form, 2);
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(2));

    // Records noted by a hand-off but not yet shown are dropped with the rest.
    StoreFeeder feeder(form);
    feeder.Feed(2);
    form.MainMenuClearClick();
    // Clear empties the list but leaves the capture running; the sniffer thread is still there.
    QCOMPARE(form.StatusText(), QStringLiteral("Sniffing..."));
    QVERIFY(form.ThreadSniffer);
    QCOMPARE(form.ListModel()->rowCount(), 0);
    QVERIFY(form.MemoPacketData->toPlainText().isEmpty());
    QVERIFY(!form.MainMenuExport->isEnabled());
    form.ListViewSniffer->FlushPendingRows();
    // The two records noted before Clear were dropped with the rest, so flushing shows nothing.
    QCOMPARE(form.ListModel()->rowCount(), 0);

    // New records appear from row 0.
    feeder.Feed(3);
    form.ListViewSniffer->FlushPendingRows();
    QCOMPARE(form.ListModel()->rowCount(), 3);
    SelectRow(form, 0);
    // Row 0 holds the feeder's third record, since its first two were cleared.
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(2));

    // Stop shows the selected row's payload again.
    form.MemoPacketData->clear();
    file.Close();
    form.MainMenuStopClick();
    // Stopping shows the selected row's payload again in the cleared pane and enables export once
    // more.
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(2));
    QVERIFY(form.MainMenuExport->isEnabled());
  }

  void autoscroll() {
    TFormMain form({});
    form.resize(800, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar* bar = form.ListViewSniffer->verticalScrollBar();
    StoreFeeder feeder(form);

    QVERIFY(form.MainMenuAutoscroll->isChecked());
    feeder.Feed(500);
    form.ListViewSniffer->FlushPendingRows();
    // 500 rows overflow the 500-pixel window, so there is something to scroll.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    feeder.Feed(500);
    form.ListViewSniffer->FlushPendingRows();
    QCOMPARE(bar->value(), bar->maximum());
    // The last row is on screen.
    const QRect last = form.ListViewSniffer->visualRect(form.ListModel()->index(999, 0));
    QVERIFY(form.ListViewSniffer->viewport()->rect().contains(last.center()));

    // Scrolling along does not touch the selection.
    SelectRow(form, 10);
    feeder.Feed(10);
    form.ListViewSniffer->FlushPendingRows();
    // Autoscroll moves only the scroll bar; the selected row stays at row 10.
    QCOMPARE(form.ListViewSniffer->SelectedRow(), 10);

    // Autoscroll was on, so this click turns it off; new rows then leave the scroll position where
    // the user put it.
    form.MainMenuAutoscrollClick();
    bar->setValue(0);
    feeder.Feed(500);
    form.ListViewSniffer->FlushPendingRows();
    QCOMPARE(bar->value(), 0);
  }
};

// Creates the QApplication that the windows need and runs every private slot, each _data slot
// feeding its test.
QTEST_MAIN(PacketListViewTest)
#include "packet_list_view_test.moc"
