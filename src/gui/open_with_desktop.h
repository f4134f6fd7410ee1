#pragma once

#include <QUrl>
#include <functional>

class QWidget;

namespace lumacap {

// Opens a file or a web address with a program of the desktop's; false when
// none could be started.
using UrlOpener = std::function<bool(const QUrl&)>;

// The desktop's own handler for the file type or address.
bool OpenWithDesktop(const QUrl& url);

// Opens `url` with `opener` (empty: the desktop's handler). When nothing
// could be started to show it, a warning owned by `owner` says so and names
// the file or the address, so the user can open it another way. Returns
// whether it opened.
bool OpenOrExplain(QWidget* owner, const UrlOpener& opener, const QUrl& url);

}  // namespace lumacap
