#include "platform/process.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/path.h"

namespace {

DWORD LastError = 0;

// Who may end the process: the main thread's windows and the console's control handler, which runs
// on a thread of its own, agree through one word.
enum : LONG { Idle = 0, InWindow = 1, EndAsked = 2, Dying = 3 };
volatile LONG EndState = Idle;
int WindowDepth = 0;  // the main thread's alone
constexpr UINT ControlExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT, what the default handler exits with
void (*BeforeEndingRequest)() = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  // Outside a window the default handler ends the process now; inside, the window's end does. Once
  // the state says dying, the main thread opens no window, so what windows guard is whole here.
  if (InterlockedCompareExchange(&EndState, Dying, Idle) == Idle) {
    if (BeforeEndingRequest != nullptr) BeforeEndingRequest();
    return FALSE;
  }
  InterlockedCompareExchange(&EndState, EndAsked, InWindow);
  Sleep(INFINITE);
  return TRUE;
}

// A standard handle that is missing is the null device, as a closed POSIX stream becomes one.
void FillMissingStandardHandles() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    HANDLE null = CreateFileA("NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(which, null);
  }
}

}  // namespace

void GuardEndingSignals(void (*beforeEnding)()) {
  BeforeEndingRequest = beforeEnding;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void UnguardEndingSignals() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  BeforeEndingRequest = nullptr;
}

void BeginUninterruptible() {
  if (WindowDepth++ > 0) return;
  // The process is already ending: the window never opens, and this thread waits for the end.
  if (InterlockedCompareExchange(&EndState, InWindow, Idle) == Dying) Sleep(INFINITE);
}

void EndUninterruptible() {
  if (--WindowDepth > 0) return;
  if (InterlockedCompareExchange(&EndState, Idle, InWindow) == EndAsked) {
    if (BeforeEndingRequest != nullptr) BeforeEndingRequest();
    ::ExitProcess(ControlExit);
  }
}

void StartProcess() {
  FillMissingStandardHandles();
  // An answer naming a drive with no medium (an empty card reader, a floppy drive) must fail like
  // any other invalid directory, not stop the run behind a system box asking to insert a disk.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  LoadRegionalSettings();
  LoadLiteralEncoding();
}

std::string ExecutablePath() {
  // GetModuleFileNameA cuts the path to the buffer without saying so other than by filling it.
  for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
    std::vector<char> buffer(size);
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), size);
    if (n == 0) return std::string();
    if (n < size) return std::string(buffer.data(), n);
  }
  return std::string();
}

std::string ExecutableName() {
  const std::string path = ExecutablePath();
  if (path.empty()) return "Tolvarin.exe";
  const size_t cut = FindLastCharacter(path, "\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void NoteLastError() { LastError = GetLastError(); }

std::string ErrorDescription() {
  char* text = nullptr;
  // The user's language, in the ANSI code page like every other text of the run.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, LastError, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string description;
  if (n > 0 && text != nullptr) description.assign(text, n);
  if (text != nullptr) LocalFree(text);
  // System messages end in a line end that would break the report's one line.
  while (!description.empty() &&
         (description.back() == '\r' || description.back() == '\n' || description.back() == ' ')) {
    description.pop_back();
  }
  if (description.empty()) description = "Error";
  return description + " (" + std::to_string(LastError) + ")";
}

unsigned long ProcessNumber() { return GetCurrentProcessId(); }

bool ProcessIsRunning(unsigned long number) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, number);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

namespace {

bool StartOf(HANDLE process, uint64_t& start) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  const uint64_t ticks = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  start = ticks / 10000;  // in 100 ns steps: milliseconds keep the aside names short
  return start != 0;
}

}  // namespace

bool ProcessStartOf(unsigned long number, uint64_t& start) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, number);
  if (process == nullptr) return false;
  const bool told = StartOf(process, start);
  CloseHandle(process);
  return told;
}

uint64_t ProcessStart() {
  static const uint64_t start = [] {
    uint64_t value = 0;
    return StartOf(GetCurrentProcess(), value) ? value : 0;
  }();
  return start;
}

void EndProcess(int code) {
  // The system's ExitProcess takes an unsigned code; ours takes the program's exit code.
  ::ExitProcess(static_cast<UINT>(code));
}
