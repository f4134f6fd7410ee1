#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace lumacap {

// A modal message box with the program's title as its caption, owned by the
// window it concerns (owner nullptr: no owner). Returns the button pressed;
// closing the box counts as the escape button (Cancel where there is one).
QMessageBox::StandardButton ShowMessageBox(
    QWidget* owner, QMessageBox::Icon icon, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton default_button = QMessageBox::NoButton);

}  // namespace lumacap
