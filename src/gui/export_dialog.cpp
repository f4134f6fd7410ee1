#include "gui/export_dialog.h"

#include <QFileDialog>
#include <QStringList>

namespace lumacap {

void SetUpExportDialog(QFileDialog& dialog, const QString& proposed) {
  dialog.setWindowTitle(QStringLiteral("Export sniffer data"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Any name, new or existing; the dialog never changes the process's
  // current folder, and a folder that does not exist makes the export fail
  // with its reason.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Tab separated values file (*.tsv)"));
  dialog.setDefaultSuffix(QStringLiteral("tsv"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.setSizeGripEnabled(true);
  if (!proposed.isEmpty()) dialog.selectFile(proposed);
}

QString AskExportFileName(QWidget* owner, const QString& proposed) {
  QFileDialog dialog(owner);
  SetUpExportDialog(dialog, proposed);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace lumacap
