/*
 * Builds save dialogs that refuse a name in a folder that does not exist. SetUpSaveDialog
 * configures any QFileDialog from a SaveDialogTexts, AskSaveFileName runs a SaveFileDialog set up
 * so and returns its first selected path, and the export pair passes fixed texts for a tab
 * separated values file. SaveFileDialog::accept checks the chosen folder before the base class may
 * close the dialog.
 */
#include "gui/export_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "gui/message_box.h"

namespace lumacap {

void SaveFileDialog::accept() {
  const QStringList chosen = selectedFiles();
  if (!chosen.isEmpty()) {
    // The folder of the first name chosen: "/tmp/none/a.tsv" gives "/tmp/none", which isDir
    // rejects while that folder is missing.
    const QString folder = QFileInfo(chosen.first()).absolutePath();
    if (!QFileInfo(folder).isDir()) {
      ShowMessageBox(this, QMessageBox::Warning,
                     QStringLiteral("The folder ") + QDir::toNativeSeparators(folder) +
                         QStringLiteral(" does not exist."));
      // Not calling the base accept keeps the dialog open for another choice.
      return;
    }
  }
  QFileDialog::accept();
}

void SetUpSaveDialog(QFileDialog& dialog, const SaveDialogTexts& texts, const QString& proposed) {
  dialog.setWindowTitle(texts.title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Any name, new or existing; the dialog never changes the process's
  // current folder.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt's own dialog, whose accept we can refuse; a desktop's dialog closes
  // before its choice reaches us.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilter(texts.filter);
  dialog.setDefaultSuffix(texts.suffix);
  // False turns the overwrite question on, so an existing file is replaced only after the user
  // agreed.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.setSizeGripEnabled(true);
  if (!proposed.isEmpty()) dialog.selectFile(proposed);
}

QString AskSaveFileName(QWidget* owner, const SaveDialogTexts& texts, const QString& proposed) {
  SaveFileDialog dialog(owner);
  SetUpSaveDialog(dialog, texts, proposed);
  // Cancel, Esc or closing the window all end here with an empty text.
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

namespace {

SaveDialogTexts ExportTexts() {
  return {QStringLiteral("Export sniffer data"),
          QStringLiteral("Tab separated values file (*.tsv)"), QStringLiteral("tsv")};
}

}  // namespace

void SetUpExportDialog(QFileDialog& dialog, const QString& proposed) {
  SetUpSaveDialog(dialog, ExportTexts(), proposed);
}

QString AskExportFileName(QWidget* owner, const QString& proposed) {
  return AskSaveFileName(owner, ExportTexts(), proposed);
}

}  // namespace lumacap
