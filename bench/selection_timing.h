#pragma once

// How soon a click on a row shows its payload, measured the same way by
// bench_gui and by the selection probe preloaded into the soak's desktop
// program: the click selects the row, the pane gets the payload's text and
// paints it.

#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

#include "timing_figures.h"

namespace lumacap::bench {

// Clicks one of two rows, a third and two thirds down the visible list
// (which: 0 or 1), and paints the pane. Each click starts from no selection,
// so every one takes the whole path. Whether the pane shows a payload.
inline bool ClickAndShow(QTableView& list, QPlainTextEdit& pane, int which) {
  QWidget* rows = list.viewport();
  list.clearSelection();
  QTest::mouseClick(rows, Qt::LeftButton, Qt::NoModifier,
                    QPoint(rows->width() / 4, rows->height() * (1 + which) / 3));
  pane.viewport()->repaint();
  return !pane.document()->isEmpty();
}

using SelectionFigures = TimingFigures;

}  // namespace lumacap::bench
