#pragma once

#include <QFile>
#include <QString>
#include <string>

namespace lumacap {

// A path as the system takes it (the local 8-bit encoding of file names).
inline std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A text from the system or the engine (messages, paths) for the window.
inline QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace lumacap
