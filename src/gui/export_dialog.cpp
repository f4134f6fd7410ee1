#include "gui/export_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "gui/message_box.h"

namespace lumacap {

namespace {

// The save dialog of the Export command. The folder of the chosen file must
// exist: a name in a folder that does not is refused with a message, and the
// dialog stays open for another choice.
class ExportFileDialog : public QFileDialog {
 public:
  explicit ExportFileDialog(QWidget* owner) : QFileDialog(owner) {}

  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty()) {
      const QString folder = QFileInfo(chosen.first()).absolutePath();
      if (!QFileInfo(folder).isDir()) {
        ShowMessageBox(this, QMessageBox::Warning,
                       QStringLiteral("The folder ") + QDir::toNativeSeparators(folder) +
                           QStringLiteral(" does not exist."));
        return;
      }
    }
    QFileDialog::accept();
  }
};

}  // namespace

void SetUpExportDialog(QFileDialog& dialog, const QString& proposed) {
  dialog.setWindowTitle(QStringLiteral("Export sniffer data"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Any name, new or existing; the dialog never changes the process's
  // current folder.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt's own dialog, whose accept we can refuse; a desktop's dialog closes
  // before its choice reaches us.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilter(QStringLiteral("Tab separated values file (*.tsv)"));
  dialog.setDefaultSuffix(QStringLiteral("tsv"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.setSizeGripEnabled(true);
  if (!proposed.isEmpty()) dialog.selectFile(proposed);
}

QString AskExportFileName(QWidget* owner, const QString& proposed) {
  ExportFileDialog dialog(owner);
  SetUpExportDialog(dialog, proposed);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace lumacap
