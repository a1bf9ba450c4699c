#include "common/report.h"

#include "common/run_state.h"
#include "platform/process.h"
#include "platform/sound.h"
#include "platform/textout.h"

const char LineEnd[] = "\r\n";

namespace {

const char kLogName[] = "tolvarin.txt";

void WriteToLogChecked(const std::string& text) {
  if (!WriteToFile(LogFile, text.data(), text.size())) {
    FatalIoError(std::string("escrever no ficheiro ") + kLogName);
  }
}

void WriteToConsoleChecked(const std::string& text) {
  if (!WriteToConsole(text.data(), text.size())) FatalIoError("escrever na consola", true);
}

// The line with its line end, in a buffer kept for the run: a line goes out for every file of a
// walk, and a fresh string for each would cost an allocation and a copy every time.
const std::string& WithLineEnd(const std::string& line) {
  static std::string text;
  text.assign(line).append(LineEnd);
  return text;
}

}  // namespace

void WriteBoth(const std::string& line) {
  const std::string& text = WithLineEnd(line);
  WriteToLogChecked(text);
  WriteToConsoleChecked(text);
}

void WriteLogLine(const std::string& line) { WriteToLogChecked(WithLineEnd(line)); }

void WriteConsoleText(const std::string& text) { WriteToConsoleChecked(text); }

void FlushConsoleChecked() {
  if (!FlushConsole()) FatalIoError("escrever na consola", true);
}

void Alert() {
  for (int i = 0; i < 333; ++i) Beep();
}

void FatalIoError(const std::string& what, bool consoleFailed) {
  // The description belongs to the failure being reported; take it before anything else runs.
  std::string report = "***!!!*** Erro de entrada/saida: " + what + ": " + ErrorDescription() + LineEnd;
  bool reported = !consoleFailed && FlushConsole() &&
                  WriteToConsole(report.data(), report.size()) && FlushConsole();
  if (!reported) WriteToErrorStream(report);
  // Every log line was handed to the system at its own write; only the close is left, and a
  // second failure there changes nothing about the outcome.
  CloseOutFile(LogFile);
  ExitProcess(1);
}

void EndRun(int code) {
  if (!FlushConsole()) FatalIoError("escrever na consola", true);
  ExitProcess(code);
}
