#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace lumacap {

// Asks where to export, proposing `proposed` (the last export's file name in
// this run, or nothing). A name typed without an extension gets ".tsv"; an
// existing file is replaced only after the user confirmed it; a name in a
// folder that does not exist is refused with a message and the dialog stays
// open. Returns the full path chosen, or an empty text when the user
// cancelled.
QString AskExportFileName(QWidget* owner, const QString& proposed);

// What AskExportFileName sets on its dialog before showing it.
void SetUpExportDialog(QFileDialog& dialog, const QString& proposed);

}  // namespace lumacap
