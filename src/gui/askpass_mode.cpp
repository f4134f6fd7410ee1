#include "gui/askpass_mode.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "capture/remote_command.h"
#include "core/display_text.h"
#include "gui/program_images.h"
#include "lumacap/version.h"

namespace lumacap {

namespace {

constexpr const char* kAskpassSwitch = "--askpass";
// The longest line of a question shown: it comes from afar (a server's own
// log-in question) and is not ours.
constexpr std::size_t kPromptLineShown = 300;
constexpr int kMostPromptLines = 12;

std::string& OwnProgramPath() {
  static std::string path;
  return path;
}

// The question as plain lines: every line as text, controls shown escaped.
QString ShownPrompt(const QString& prompt) {
  QStringList lines;
  for (const QString& line : prompt.split(u'\n')) {
    if (lines.size() == kMostPromptLines) break;
    lines.push_back(QString::fromStdString(DisplayText(line.toStdString(), kPromptLineShown)));
  }
  while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.pop_back();
  return lines.join(u'\n');
}

// A pipe whose reader has closed its end: poll() says so as an error.
bool NobodyReads(int fd) {
  pollfd out{fd, 0, 0};
  return ::poll(&out, 1, 0) > 0 && (out.revents & POLLERR) != 0;
}

}  // namespace

void RememberOwnProgram() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0 || buffer[0] != '/') return;
  buffer[n] = '\0';
  // A file replaced or removed since it started ("... (deleted)") cannot
  // be run again: ssh then never asks.
  if (::access(buffer, X_OK) == 0) OwnProgramPath().assign(buffer, static_cast<std::size_t>(n));
}

const std::string& OwnProgram() { return OwnProgramPath(); }

bool AskpassRequested(int argc, char* const argv[], std::string& prompt) {
  if (argc == 3 && std::strcmp(argv[1], kAskpassSwitch) == 0) {
    prompt = argv[2];
    return true;
  }
  const char* mode = std::getenv(kAskpassModeVariable);
  if (argc == 2 && mode != nullptr && std::strcmp(mode, "1") == 0) {
    prompt = argv[1];
    return true;
  }
  return false;
}

AskpassDialog::AskpassDialog(const QString& prompt, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kAppTitle) + QStringLiteral(": remote capture"));
  auto* layout = new QVBoxLayout(this);
  prompt_ = new QLabel(ShownPrompt(prompt), this);
  // The question may be the far server's own: never read as rich text.
  prompt_->setTextFormat(Qt::PlainText);
  prompt_->setWordWrap(true);
  answer_ = new QLineEdit(this);
  const bool host_key = prompt.contains(QStringLiteral("(yes/no"));
  answer_->setEchoMode(host_key ? QLineEdit::Normal : QLineEdit::Password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(prompt_);
  layout->addWidget(answer_);
  layout->addWidget(buttons);
  answer_->setFocus();
}

int AskForAnswer(const QString& prompt, std::FILE* out) {
  AskpassDialog dialog(prompt);
  if (dialog.exec() != QDialog::Accepted) return 1;
  QByteArray answer = dialog.Answer()->text().toLocal8Bit();
  answer.append('\n');
  const bool written = std::fwrite(answer.constData(), 1, static_cast<std::size_t>(answer.size()),
                                   out) == static_cast<std::size_t>(answer.size()) &&
                       std::fflush(out) == 0;
  // The secret stays in memory no longer than needed.
  answer.fill('\0');
  return written ? 0 : 1;
}

int RunAskpass(char* program, const std::string& prompt) {
  // Started by ssh: once ssh is gone (the capture was stopped, or ran out
  // of time), nobody waits for the answer and the question goes with it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
  // ssh may have gone before the signal was armed (a Stop as we started):
  // then nobody reads the answer's pipe any more.
  if (NobodyReads(STDOUT_FILENO)) return 1;
  // Our standard error is ssh's, which the capture reads to explain a
  // failure: Qt's notes would only cloud that.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
      std::fprintf(stderr, "lumacap: %s\n", text.toLocal8Bit().constData());
    }
  });
  // Qt sees no argument of ssh's: a question is no option of Qt's.
  int qt_argc = 1;
  char* qt_argv[] = {program, nullptr};
  QApplication application(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
  QApplication::setWindowIcon(ProgramIcon());
  return AskForAnswer(QString::fromLocal8Bit(prompt.c_str()), stdout);
}

}  // namespace lumacap
