/*
 * Sets up and runs Qt's own file dialogs for opening and saving capture files. The open dialog is
 * configured here and accepts only one existing file. The save side passes fixed pcap texts to the
 * export dialog's SetUpSaveDialog and AskSaveFileName, so saving a capture follows the same rules
 * as an export. Each Ask function builds its dialog, runs it modally and returns a path or an
 * empty text.
 */
#include "gui/capture_file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "gui/export_dialog.h"

namespace lumacap {

namespace {

// One set of save texts (title, pcap name filter, "pcap") is shared by both save functions, so
// setting up a dialog and asking stay alike.
SaveDialogTexts SaveCaptureTexts() {
  return {QStringLiteral("Save capture as"), QStringLiteral("pcap capture file (*.pcap)"),
          QStringLiteral("pcap")};
}

}  // namespace

void SetUpOpenCaptureDialog(QFileDialog& dialog, const QString& previous) {
  dialog.setWindowTitle(QStringLiteral("Open capture file"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // The usual extensions first; a capture file may be named anything.
  dialog.setNameFilters(
      {QStringLiteral("Capture files (*.pcap *.pcapng *.cap)"), QStringLiteral("All files (*)")});
  dialog.setSizeGripEnabled(true);
  // Only the folder is taken: a previous "/data/run1.pcap" starts the dialog in "/data". With no
  // previous file, Qt's default folder stays.
  if (!previous.isEmpty()) dialog.setDirectory(QFileInfo(previous).absolutePath());
}

QString AskOpenCaptureFileName(QWidget* owner, const QString& previous) {
  QFileDialog dialog(owner);
  SetUpOpenCaptureDialog(dialog, previous);
  // Cancel or closing the dialog yields an empty text, which the header promises callers as
  // "cancelled".
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  // ExistingFile mode gives a single selection; an empty list still maps to an empty text.
  return chosen.isEmpty() ? QString() : chosen.first();
}

void SetUpSaveCaptureDialog(QFileDialog& dialog, const QString& proposed) {
  SetUpSaveDialog(dialog, SaveCaptureTexts(), proposed);
}

QString AskSaveCaptureFileName(QWidget* owner, const QString& proposed) {
  return AskSaveFileName(owner, SaveCaptureTexts(), proposed);
}

}  // namespace lumacap
