#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/signals_posix.h"

namespace {

int LastError = 0;

void RaiseDescriptorLimit() {
  // Every level of the walk keeps its listing open; a deep tree needs a descriptor per level.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A standard stream closed at start would hand its number to the next file opened, the log: console
// lines and dialogs would then land in the log. Each closed one becomes /dev/null, lowest first, so
// that each open takes the number just found free.
void FillClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

SignalsTaken GuardedSignals;
volatile sig_atomic_t WindowDepth = 0;
volatile sig_atomic_t PendingSignal = 0;
void (*BeforeEndingRequest)() = nullptr;

[[noreturn]] void EndAsRequested(int signal) {
  if (BeforeEndingRequest != nullptr) BeforeEndingRequest();
  DieOfSignal(signal);
  _exit(128 + signal);
}

extern "C" void OnEndingSignal(int signal) {
  if (WindowDepth > 0) {
    PendingSignal = signal;
    return;
  }
  EndAsRequested(signal);
}

}  // namespace

void GuardEndingSignals(void (*beforeEnding)()) {
  BeforeEndingRequest = beforeEnding;
  TakeOverEndingSignals(OnEndingSignal, GuardedSignals);
}

void UnguardEndingSignals() {
  BeforeEndingRequest = nullptr;
  GiveBackEndingSignals(GuardedSignals);
}

// The fences keep the compiler from moving what a window guards out of it: a handler that finds no
// window open must find the window's work whole.
void BeginUninterruptible() {
  WindowDepth = WindowDepth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void EndUninterruptible() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  WindowDepth = WindowDepth - 1;
  if (WindowDepth == 0 && PendingSignal != 0) {
    // Taken first: what runs before the end may open and close windows of its own.
    const int signal = PendingSignal;
    PendingSignal = 0;
    EndAsRequested(signal);
  }
}

void StartProcess() {
  FillClosedStandardStreams();
  setlocale(LC_ALL, "");
  LoadRegionalSettings();
  LoadLiteralEncoding();
  RaiseDescriptorLimit();
  // A console reader that goes away, or a file size limit the log reaches, must turn into a failed
  // write the run can report, not a silent death with a line cut and an entry left aside.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n > 0) return std::string(buffer.data(), static_cast<size_t>(n));
  // Without /proc (a chroot, a container that does not mount it): the path the program was
  // started by, which names the same file while nothing has moved it. It is asked before the run
  // changes its current directory.
  const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') return std::string();
  char* full = realpath(started, nullptr);
  if (full == nullptr) return std::string();
  std::string path(full);
  free(full);
  return path;
}

std::string ExecutableName() {
  std::string path = ExecutablePath();
  if (path.empty()) return "tolvarin";
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void NoteLastError() { LastError = errno; }

std::string ErrorDescription() {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(LastError, buffer, sizeof buffer);
  return std::string(text) + " (" + std::to_string(LastError) + ")";
}

unsigned long ProcessNumber() {
  // Asked once: the C library asks the system at every call, and a deletion names it each time.
  static const unsigned long number = static_cast<unsigned long>(getpid());
  return number;
}

bool ProcessIsRunning(unsigned long number) {
  if (number == 0 || number > static_cast<unsigned long>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(number), 0) == 0 || errno == EPERM;
}

namespace {

// Field 22 of /proc/<which>/stat, after the command name in parentheses (which may hold blanks
// and parentheses of its own: the last ')' ends it).
bool StartFromProc(const std::string& which, uint64_t& start) {
  const int fd = open(("/proc/" + which + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (got <= 0) return false;
  const std::string stat(buffer, static_cast<size_t>(got));
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return false;
  // Fields 3 to 21 come first, each after a blank.
  for (int field = 3; field <= 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos) return false;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(stat.c_str() + at + 1, &end, 10);
  if (errno != 0 || end == stat.c_str() + at + 1 || (*end != ' ' && *end != '\0')) return false;
  start = value;
  return true;
}

}  // namespace

bool ProcessStartOf(unsigned long number, uint64_t& start) {
  if (number == 0 || number > static_cast<unsigned long>(INT32_MAX)) return false;
  return StartFromProc(std::to_string(number), start);
}

uint64_t ProcessStart() {
  static const uint64_t start = [] {
    uint64_t value = 0;
    return StartFromProc("self", value) ? value : 0;
  }();
  return start;
}

void EndProcess(int code) { exit(code); }
