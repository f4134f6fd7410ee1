#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace lumacap {

// The dialogs of the capture file commands, with the export dialog's
// conventions: Qt's own dialog, the choice checked before it closes.

// Asks for a capture file to open (pcap or pcapng; any file may be chosen),
// starting in the folder of `previous` when it has one. Returns the full
// path chosen, or an empty text when the user cancelled.
QString AskOpenCaptureFileName(QWidget* owner, const QString& previous);
void SetUpOpenCaptureDialog(QFileDialog& dialog, const QString& previous);

// Asks where to save the capture as pcap, proposing `proposed`. As the export
// dialog: ".pcap" added to a name typed without an extension, replacing a
// file confirmed first, a folder that does not exist refused.
QString AskSaveCaptureFileName(QWidget* owner, const QString& proposed);
void SetUpSaveCaptureDialog(QFileDialog& dialog, const QString& proposed);

}  // namespace lumacap
