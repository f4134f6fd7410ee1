#pragma once

#include <QDialog>
#include <QString>
#include <cstdio>
#include <string>

class QLabel;
class QLineEdit;

namespace lumacap {

// The desktop program's second, tiny mode: ssh's askpass program. A remote
// capture's ssh runs this program (SSH_ASKPASS) with its question as the one
// argument and kAskpassModeVariable set; it shows the question, prints the
// answer and a newline to standard output and exits 0, or exits 1 on Cancel.
// Nothing else of the program starts: no window, no settings, no lock.

// Notes the running program's own file (/proc/self/exe), once, at start:
// the askpass program ssh is told to run, never a name searched in PATH.
void RememberOwnProgram();
// That file; empty before RememberOwnProgram() or where it could not be
// read (ssh then never asks).
const std::string& OwnProgram();

// Whether this start is ssh asking: "--askpass PROMPT", or ssh's own
// "PROGRAM PROMPT" with kAskpassModeVariable set. Sets `prompt`.
bool AskpassRequested(int argc, char* const argv[], std::string& prompt);

// The question and one line for the answer: hidden, unless ssh asks to
// accept a host key (yes, no or a fingerprint, nothing secret).
class AskpassDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AskpassDialog(const QString& prompt, QWidget* parent = nullptr);
  QLabel* Prompt() const { return prompt_; }
  QLineEdit* Answer() const { return answer_; }

 private:
  QLabel* prompt_;
  QLineEdit* answer_;
};

// Asks in an AskpassDialog; on OK writes the answer and a newline to `out`:
// 0, or 1 on Cancel (or when the answer could not be written).
int AskForAnswer(const QString& prompt, std::FILE* out);

// The whole mode, from main(): Qt on the display and AskForAnswer.
int RunAskpass(char* program, const std::string& prompt);

}  // namespace lumacap
