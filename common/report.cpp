#include "common/report.h"

#include <string_view>

#include "common/run_state.h"
#include "platform/process.h"
#include "platform/sound.h"
#include "platform/textout.h"

const char LineEnd[] = "\r\n";
const char LogName[] = "tolvarin.txt";

void (*ShowFatalReport)(const std::string& report) = nullptr;
void (*BeforeFatalEnd)() = nullptr;

namespace {

// Log lines that announce no deletion wait here and go out together, as a write per line would
// cost a system call per file: before every line that announces a deletion or a removal, before
// any other log line, at the end of the walk, before a fatal report, and before an ending request
// ends the process. The text changes only inside a window, so that such a request, which may come
// between any two instructions outside one, always finds whole lines here.
std::string WaitingLines;
constexpr size_t WaitingLimit = 32 * 1024;

// After a write of text that failed part-way, from the log's length before: the log goes back to
// the last whole line that reached it, so that a cut line can never name another file than the
// one meant, and every whole line before it stays.
void CutBackToWholeLine(int64_t before, const std::string& text) {
  const int64_t reached = LogFile.length - before;
  size_t keep = 0;
  if (reached > 0) {
    const size_t end = std::string_view(text).substr(0, static_cast<size_t>(reached)).rfind(LineEnd);
    if (end != std::string_view::npos) keep = end + sizeof LineEnd - 1;
  }
  TruncateOutFile(LogFile, before + static_cast<int64_t>(keep));
}

[[noreturn]] void LogWriteFailed(int64_t before, const std::string& text) {
  const std::string description = ErrorDescription();
  CutBackToWholeLine(before, text);
  FatalIoErrorDescribed(std::string("escrever no ficheiro ") + LogName, description);
}

void WriteToLogChecked(const std::string& text) {
  // A line goes out whole or not at all, whatever asks the process to end meanwhile.
  BeginUninterruptible();
  const int64_t before = LogFile.length;
  const bool written = WriteToFile(LogFile, text.data(), text.size());
  EndUninterruptible();
  if (!written) LogWriteFailed(before, text);
}

// No more than a write, and a cut back to the last whole line if it fails: the process is ending.
void WriteWaitingLogLines() {
  if (WaitingLines.empty()) return;
  const int64_t before = LogFile.length;
  if (!WriteToFile(LogFile, WaitingLines.data(), WaitingLines.size())) CutBackToWholeLine(before, WaitingLines);
}

void WriteToConsoleChecked(const std::string& text) {
  if (!WriteToConsole(text.data(), text.size())) FatalIoError("escrever na consola", true);
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

void AppendEscaped(std::string& out, const std::string& line) {
  static const char hexDigits[] = "0123456789ABCDEF";
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (!IsControl(byte)) {
      out.push_back(c);
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(hexDigits[byte >> 4]);
      out.push_back(hexDigits[byte & 0xF]);
    }
  }
}

// The line, escaped, with its line end, in a buffer kept for the run: a line goes out for every
// file of a walk, and a fresh string for each would cost an allocation and a copy every time.
const std::string& WithLineEnd(const std::string& line) {
  static std::string text;
  text.clear();
  AppendEscaped(text, line);
  text.append(LineEnd);
  return text;
}

}  // namespace

std::string EscapedLine(const std::string& line) {
  std::string out;
  AppendEscaped(out, line);
  return out;
}

void FlushLog() {
  if (WaitingLines.empty()) return;
  BeginUninterruptible();
  const int64_t before = LogFile.length;
  const bool written = WriteToFile(LogFile, WaitingLines.data(), WaitingLines.size());
  const std::string text = written ? std::string() : WaitingLines;
  WaitingLines.clear();
  EndUninterruptible();
  if (!written) LogWriteFailed(before, text);
}

void WriteWaitingLinesAtEnd() {
  WriteWaitingLogLines();
  // The console's held output too: a redirected console would lose it with the process.
  FlushConsoleAtEnd();
}

void WriteBoth(const std::string& line) {
  const std::string& text = WithLineEnd(line);
  if (WaitingLines.size() + text.size() > WaitingLimit) FlushLog();
  BeginUninterruptible();
  WaitingLines += text;
  EndUninterruptible();
  WriteToConsoleChecked(text);
}

void WriteLogLine(const std::string& line) {
  FlushLog();
  WriteToLogChecked(WithLineEnd(line));
}

LineAhead WriteLineAhead(const std::string& line) {
  // The lines waiting go out first, so that a take-back cuts this line only.
  FlushLog();
  LineAhead ahead{line, LogFile.length};
  WriteToLogChecked(WithLineEnd(line));
  return ahead;
}

void KeepLineAhead(const LineAhead& ahead) { WriteConsoleLine(ahead.line); }

void TakeBackLineAhead(const LineAhead& ahead) {
  if (!TruncateOutFile(LogFile, ahead.logLength)) FatalIoError(std::string("escrever no ficheiro ") + LogName);
}

void WriteConsoleLine(const std::string& line) { WriteToConsoleChecked(WithLineEnd(line)); }

void WriteConsoleText(const std::string& text) { WriteToConsoleChecked(text); }

void FlushConsoleChecked() {
  if (!FlushConsole()) FatalIoError("escrever na consola", true);
}

void Alert() {
  for (int i = 0; i < 333; ++i) SoundBeep();
}

void FatalIoError(const std::string& what, bool consoleFailed) {
  // The description belongs to the failure being reported; take it before anything else runs.
  FatalIoErrorDescribed(what, ErrorDescription(), consoleFailed);
}

void FatalIoErrorDescribed(const std::string& what, const std::string& description, bool consoleFailed) {
  if (BeforeFatalEnd != nullptr) BeforeFatalEnd();
  // The lines still waiting go out first (a log that failed has none left): every line shown
  // before the report is in the log too, as far as the log takes them.
  BeginUninterruptible();
  WriteWaitingLogLines();
  WaitingLines.clear();
  EndUninterruptible();
  std::string report = "***!!!*** Erro de entrada/saida: " + EscapedLine(what) + ": " + description + LineEnd;
  bool reported = !consoleFailed && FlushConsole() &&
                  WriteToConsole(report.data(), report.size()) && FlushConsole();
  if (!reported) WriteToErrorStream(report);
  if (ShowFatalReport != nullptr) ShowFatalReport(report.substr(0, report.size() - 2));
  // Only the close is left, and a second failure there changes nothing about the outcome.
  CloseOutFile(LogFile);
  EndProcess(1);
}

void EndRun(int code) {
  FlushLog();
  if (!FlushConsole()) FatalIoError("escrever na consola", true);
  EndProcess(code);
}
