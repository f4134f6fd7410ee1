#pragma once

#include <QFileDialog>
#include <QString>

class QWidget;

namespace lumacap {

// A save dialog whose choice must lie in a folder that exists: a name in a
// folder that does not is refused with a message, and the dialog stays open
// for another choice. Qt's own dialog (a desktop's dialog closes before its
// choice reaches us, so it could not be refused).
class SaveFileDialog : public QFileDialog {
 public:
  explicit SaveFileDialog(QWidget* owner) : QFileDialog(owner) {}

  void accept() override;
};

// What tells one save dialog from another.
struct SaveDialogTexts {
  QString title;
  QString filter;  // e.g. "Tab separated values file (*.tsv)"
  QString suffix;  // added to a name typed without one, e.g. "tsv"
};

// A save dialog for any name, new or existing: the suffix added to a name
// without one, an existing file replaced only after the user confirmed it,
// `proposed` (when not empty) offered.
void SetUpSaveDialog(QFileDialog& dialog, const SaveDialogTexts& texts, const QString& proposed);

// Shows a SaveFileDialog set up so; the full path chosen, or an empty text
// when the user cancelled.
QString AskSaveFileName(QWidget* owner, const SaveDialogTexts& texts, const QString& proposed);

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
