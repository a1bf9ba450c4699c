#include "run/driver.h"

#include <cctype>
#include <string>

#include "common/field_forms.h"
#include "common/report.h"
#include "common/run_state.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "first_tree/first_tree.h"
#include "platform/path.h"
#include "platform/process.h"
#include "run/dialogs.h"
#include "run/integrity.h"
#include "sweep/walker.h"

namespace {

const char UsageNotice[] =
    "Indicar no 1\xBA e no 2\xBA parametros os directorios onde estao os ficheiros a comparar. "
    "Os ficheiros que existirem no 1\xBA parametro e que forem iguais aos existentes no 2\xBA "
    "parametro serao eliminados nesse 1\xBA parametro, se nao estiverem read-only.*** "
    "Aten\xE7" "ao! O directorio indicado no 2\xBA parametro ser\xE1 sempre o principal e, "
    "portanto, todos os ficheiros nele existentes assim como nos seus subdirectorios serao "
    "vistos quer existam ou nao no directorio indicado no 1\xBA parametro e seus "
    "subdirectorios ***";

std::string StartDir;
std::string Param1Entry;
std::string Param2Entry;
std::string Param2Dir;
std::string StartTime;
std::string TimeLine;
std::string Caption;

void Message(const std::string& text) { MessageDialog(Caption, text); }

std::string CurrentDirOrFatal() {
  std::string path;
  if (!ReadCurrentDir(path)) FatalIoError("ler o directorio corrente");
  return path;
}

void ReturnToStartDir() {
  if (!ChangeDir(StartDir)) FatalIoError("voltar ao directorio " + StartDir);
}

// Ends the run, before the notice and before anything is written, when the program's own file is
// not the file the build sealed, or cannot be read to tell.
void CheckOwnFile() {
  const SealVerdict verdict = CheckSeal(ExecutablePath());
  if (verdict == SealVerdict::Sealed) return;
  Alert();
  // A program file that cannot be read may be whole: it is not called altered.
  Message(verdict == SealVerdict::Unreadable
              ? Lit("********** O executavel nao pode ser lido (integridade): a execucao foi interrompida.")
              : Lit("********** O executavel foi alterado (integridade): a execucao foi interrompida."));
  EndRun(4);
}

void OpenLog() {
  if (!CreateTextFile(LogName, LogFile)) {
    Alert();
    Message(Lit("********** Nao pode abrir: ") + LogName);
    EndRun(2);
  }
}

// A rejection whose log line is written on a best-effort basis: the run ends either way.
[[noreturn]] void RejectDirectory(const std::string& text, int code) {
  Alert();
  Message(text);
  std::string line = EscapedLine(text) + LineEnd;
  WriteToFile(LogFile, line.data(), line.size());
  CloseOutFile(LogFile);
  EndRun(code);
}

void RejectSameAnswers() {
  Alert();
  std::string text = "O mesmo directorio (Param1 e Param2) : " + Param1Entry + " " + Param2Entry;
  Message(text);
  WriteLogLine(text);
  if (!CloseOutFile(LogFile)) FatalIoError(std::string("fechar o ficheiro ") + LogName);
  EndRun(2);
}

void ValidateParam1() {
  if (!ChangeDir(Param1Entry)) {
    RejectDirectory(Lit("Directorio inv\xE1lido (Param1) : ") + Param1Entry, 2);
  }
  Param1Root = WithTrailingSeparator(CurrentDirOrFatal());
  ReturnToStartDir();
}

void ValidateParam2() {
  if (!ChangeDir(Param2Dir)) {
    RejectDirectory(Lit("Directorio inv\xE1lido (Param2) : ") + Param2Dir, 3);
  }
}

void WriteHeader() {
  std::string header = "Dir corrente: " + StartDir + " * Dir param1: " + Param1Root +
                       " * Dir param2: " + Param2Root;
  WriteLogLine(header);
  WriteConsoleLine(header + " * Iniciado: " + StartTime);
}

std::string Summary() {
  return "Vistos: Ficheiros: " + IntegerForm(FilesSeen) + "   Directorios: " +
         IntegerForm(DirsSeen) + "   Total bytes: " + GeneralForm(TotalBytes) + "       " +
         " Erros: Ficheiros ou directorios: " + IntegerForm(ErrorCount) +
         " Bytes: " + IntegerForm(DiffBytes) + " Ficheiros eliminados: " +
         IntegerForm(DeletedCount);
}

void CloseRun() {
  TimeLine = "Iniciado: " + StartTime + "  Terminado: " + DateTimeText(Now());
  Alert();
  Message(TimeLine);
  std::string summary = Summary();
  Message(summary);
  WriteLogLine(TimeLine);
  WriteLogLine(summary);
  if (!CloseOutFile(LogFile)) FatalIoError(std::string("fechar o ficheiro ") + LogName);
  Message(std::string("Ver os resultados no ficheiro ") + LogName);
}

}  // namespace

std::string ProgramTitle(const std::string& exeName) {
  return LowerAfterFirstCharacter(exeName.substr(0, exeName.find('.')));
}

std::string ApplyDriveRule(const std::string& answer) {
  if (!answer.empty() && answer.back() == ':') return answer + PathSeparator;
  return answer;
}

void RunTolvarin() {
  TotalBytes = 0;
  Caption = ProgramTitle(ExecutableName());
  ShowFatalReport = [](const std::string& report) { FatalReportDialog(Caption, report); };
  BeforeFatalEnd = PutBackSetAside;
  CheckOwnFile();
  NoticeDialog(Caption, Lit(UsageNotice));
  StartDir = CurrentDirOrFatal();
  Param1Entry = ApplyDriveRule(
      InputDialog(Lit("Directoria principal"), Lit("1\xAA directoria a comparar"), StartDir));
  ResetCounters();
  Param2Entry = ApplyDriveRule(
      InputDialog(Lit("Outra directoria "), Lit("2\xAA directoria a comparar"), StartDir));
  Param2Dir = Param2Entry;
  OpenLog();
  if (Param1Entry == Param2Entry) RejectSameAnswers();
  ValidateParam1();
  ValidateParam2();
  Alert();
  StartTime = DateTimeText(Now());
  Param2Dir = CurrentDirOrFatal();
  Param2Root = WithTrailingSeparator(Param2Dir);
  // The first root is held from here on; one gone since it was entered is as invalid as before.
  if (!HoldFirstTree(Param1Root, Param2Root)) {
    RejectDirectory(Lit("Directorio inv\xE1lido (Param1) : ") + Param1Entry, 2);
  }
  // Ctrl-C and the like end the sweep at once but for the steps that must be whole; the closing
  // dialogs get the terminal's own handling back.
  GuardEndingSignals(WriteWaitingLinesAtEnd);
  WriteHeader();
  WalkDirectory(Param2Dir, Param2Dir);
  // Both channels have every line of the sweep before ending requests get their own way again.
  FlushLog();
  FlushConsoleChecked();
  UnguardEndingSignals();
  ReturnToStartDir();
  CloseRun();
  EndRun(0);
}
