/*
 * Runs a program as a child process and works its dialogs from outside with window messages,
 * recording what each one showed. DriveProgram opens the standard handles, starts the child, then
 * loops: wait until the last dialog is gone, find the next, inspect it, answer it. Inspect fills a
 * DialogSeen, and the answering helpers pick their controls from that record. The waits poll
 * against deadlines, so a stuck program ends as a failure text in the DriveOutcome instead of
 * blocking the driver. The output files are read only after the wait for the process to end.
 */
#include "dialog_driver.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr int kPollMs = 20;
// Bounds each message sent to the other process, so a window that does not answer costs at most
// five seconds a message.
constexpr UINT kSendTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

void Pause() { Sleep(kPollMs); }

struct Search {
  DWORD process = 0;
  HWND found = nullptr;
  HWND skip = nullptr;
};

// #32770 is the window class the system gives to dialog boxes, message boxes included.
bool IsDialogClass(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return lstrcmpA(name, "#32770") == 0;
}

// Called by EnumWindows for each top-level window; returning FALSE ends the enumeration at the
// first match, which is left in the Search that data points to.
BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process && window != search->skip && IsWindowVisible(window) &&
      IsDialogClass(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

bool Ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// The next visible dialog of the process, or nullptr once the process has ended or the time is up.
HWND WaitForDialog(DWORD processId, HANDLE process, int timeoutMs) {
  const auto deadline = After(timeoutMs);
  while (Clock::now() < deadline) {
    Search search;
    search.process = processId;
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    // Looked at only when no dialog was found, so a program that has finished is noticed within a
    // poll or so rather than after the whole timeout.
    if (Ended(process)) return nullptr;
    Pause();
  }
  return nullptr;
}

// Hidden, destroyed or ended with its process all count as gone. Without this wait the main loop
// could find the dialog it has just answered and answer it a second time.
bool WaitGone(HWND dialog, HANDLE process, int timeoutMs) {
  const auto deadline = After(timeoutMs);
  while (Clock::now() < deadline) {
    if (!IsWindow(dialog) || !IsWindowVisible(dialog) || Ended(process)) return true;
    Pause();
  }
  return false;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &result)) {
    // A timeout or a failed send looks the same as a real answer of 0, so callers must be able to
    // treat 0 as nothing known.
    return 0;
  }
  return static_cast<LRESULT>(result);
}

// A control of another process answers WM_GETTEXT; GetWindowTextA would give only its caption.
std::string TextOf(HWND window) {
  const LRESULT length = Send(window, WM_GETTEXTLENGTH, 0, 0);
  // One more than the length, for the terminator, which WM_GETTEXT writes but does not count: a
  // text of 5 takes a buffer of 6 and is cut back to 5. If the length cannot be had, the buffer is
  // 1 and the text comes out empty.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const LRESULT n = Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::wstring WideTextOf(HWND window) {
  DWORD_PTR length = 0;
  // Uses the W call directly, as Send goes through the ANSI one and would convert the text by the
  // code page.
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) return L"";
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           kSendTimeoutMs, &n)) {
    return L"";
  }
  text.resize(static_cast<size_t>(n));
  return text;
}

bool SameClass(const std::string& name, const char* wanted) { return lstrcmpiA(name.c_str(), wanted) == 0; }

// Where a window lies on the screen, into the left, top, width and height of a record of it.
template <class Record>
void Place(HWND window, Record& record) {
  RECT r;
  if (!GetWindowRect(window, &r)) return;
  record.left = r.left;
  record.top = r.top;
  record.width = r.right - r.left;
  record.height = r.bottom - r.top;
}

BOOL CALLBACK CollectControl(HWND window, LPARAM data) {
  auto* seen = reinterpret_cast<DialogSeen*>(data);
  // TRUE goes on to the next child, so a hidden control is left out of the record without ending
  // the enumeration.
  if (!IsWindowVisible(window)) return TRUE;
  DialogControl control;
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  control.className = name;
  control.id = GetDlgCtrlID(window);
  control.style = static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE));
  control.text = TextOf(window);
  control.wideText = WideTextOf(window);
  // The tests run from left to right, so STM_GETICON is sent only to a static control whose type
  // bits say icon. An icon control with no icon set answers 0 and is recorded as not showing one.
  control.showsIcon = SameClass(control.className, "Static") &&
                      (control.style & SS_TYPEMASK) == SS_ICON && Send(window, STM_GETICON, 0, 0) != 0;
  Place(window, control);
  seen->controls.push_back(control);
  return TRUE;
}

DialogSeen Inspect(HWND dialog) {
  DialogSeen seen;
  char caption[1024] = {};
  GetWindowTextA(dialog, caption, sizeof caption);
  seen.caption = caption;
  EnumChildWindows(dialog, CollectControl, reinterpret_cast<LPARAM>(&seen));
  Place(dialog, seen);
  RECT client;
  POINT corner{0, 0};
  if (GetClientRect(dialog, &client) && ClientToScreen(dialog, &corner)) {
    seen.clientLeft = corner.x;
    seen.clientTop = corner.y;
    // A client rectangle starts at 0,0, so its right and bottom are already the width and height;
    // only the corner needs mapping to the screen.
    seen.clientWidth = client.right;
    seen.clientHeight = client.bottom;
  }
  seen.dpi = GetDpiForWindow(dialog);
  RECT area;
  if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
    seen.areaLeft = area.left;
    seen.areaTop = area.top;
    seen.areaWidth = area.right - area.left;
    seen.areaHeight = area.bottom - area.top;
  }
  for (const DialogControl& c : seen.controls) {
    if (!SameClass(c.className, "Edit")) continue;
    HWND edit = GetDlgItem(dialog, c.id);
    seen.editLimit = static_cast<int>(Send(edit, EM_GETLIMITTEXT, 0, 0));
    const LRESULT selection = Send(edit, EM_GETSEL, 0, 0);
    // EM_GETSEL packs both ends into one value, start in the low word and end in the high one:
    // 0x00050000 is a selection from 0 to 5.
    seen.selectionStart = LOWORD(selection);
    seen.selectionEnd = HIWORD(selection);
    break;
  }
  const LRESULT defId = Send(dialog, DM_GETDEFID, 0, 0);
  // The flag in the high word tells a real identifier from none. Without it, as when the send
  // fails and gives 0, defaultButton stays -1.
  if (HIWORD(defId) == DC_HASDEFID) seen.defaultButton = LOWORD(defId);
  return seen;
}

// The first recorded control of the class, with any identifier when id is negative. The record
// holds visible controls only, so a hidden button is not found and the result is nullptr.
HWND ControlOf(HWND dialog, const DialogSeen& seen, const char* className, int id) {
  for (const DialogControl& c : seen.controls) {
    if (SameClass(c.className, className) && (id < 0 || c.id == id)) return GetDlgItem(dialog, c.id);
  }
  return nullptr;
}

// Keys go to the control that has the focus, through the dialog's own message loop, as typed.
void PressKey(HWND dialog, const DialogSeen& seen, UINT key, UINT scanCode) {
  HWND target = ControlOf(dialog, seen, "Edit", -1);
  if (target == nullptr) target = ControlOf(dialog, seen, "Button", IDOK);
  if (target == nullptr) target = dialog;
  // The low word is the repeat count and the scan code starts at bit 16; bits 30 and 31 mark a
  // release of a key that was down. For Enter, scan code 0x1C, down is 0x001C0001 and up is
  // 0xC01C0001.
  const LPARAM down = 1 | (static_cast<LPARAM>(scanCode) << 16);
  const LPARAM up = down | (static_cast<LPARAM>(3) << 30);
  // Posted, not sent: a sent message goes straight to the control's window procedure and never
  // passes the message loop, where a dialog turns Enter and Esc into button presses.
  PostMessageA(target, WM_KEYDOWN, key, down);
  PostMessageA(target, WM_KEYUP, key, up);
}

void Click(HWND dialog, const DialogSeen& seen, int id) {
  HWND button = ControlOf(dialog, seen, "Button", id);
  // A missing button is passed over silently here; the dialog then stays up and DriveProgram
  // reports it when WaitGone runs out of time.
  if (button != nullptr) Send(button, BM_CLICK, 0, 0);
}

void Answer(HWND dialog, const DialogSeen& seen, const DialogAnswer& answer) {
  // The text goes in before the switch, since the answer may close the dialog. This happens for
  // whichever kind is given, and WM_SETTEXT replaces what the edit control held.
  if (answer.setText) {
    HWND edit = ControlOf(dialog, seen, "Edit", -1);
    if (edit != nullptr) Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.text.c_str()));
  }
  switch (answer.kind) {
    case DialogAnswer::Ok:
      Click(dialog, seen, IDOK);
      break;
    case DialogAnswer::Cancel:
      Click(dialog, seen, IDCANCEL);
      break;
    case DialogAnswer::Enter:
      PressKey(dialog, seen, VK_RETURN, 0x1C);
      break;
    case DialogAnswer::Esc:
      PressKey(dialog, seen, VK_ESCAPE, 0x01);
      break;
    case DialogAnswer::Close:
      PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
}

bool Hold(const std::string& holdDir, size_t number, const DialogSeen& seen, int timeoutMs) {
  const std::string base = holdDir + "\\dialog-" + std::to_string(number);
  {
    std::ofstream ready(base + ".ready.new", std::ios::binary);
    ready << seen.left << " " << seen.top << " " << seen.width << " " << seen.height << "\n";
  }
  // The inner block has closed the stream by now, so the rename shows a watcher waiting for the
  // .ready name a complete file rather than one still being written.
  MoveFileExA((base + ".ready.new").c_str(), (base + ".ready").c_str(), MOVEFILE_REPLACE_EXISTING);
  const auto deadline = After(timeoutMs);
  while (Clock::now() < deadline) {
    if (GetFileAttributesA((base + ".go").c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Pause();
  }
  return false;
}

HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> ModulesOf(HANDLE process) {
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  std::vector<std::string> files;
  if (!EnumProcessModules(process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                          &needed)) {
    return files;
  }
  // needed is the size for all the modules, which may be more than the buffer holds. With 8-byte
  // handles, 2400 bytes means 300 modules, of which the 256 fetched are kept; a smaller count
  // drops the unused tail.
  modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
  for (HMODULE module : modules) {
    char file[MAX_PATH] = {};
    if (GetModuleFileNameExA(process, module, file, MAX_PATH) > 0) files.push_back(file);
  }
  return files;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up are not taken for negative numbers below 0x20. A tab
    // becomes \x09, while 0x83 passes through unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

bool AnswerKindOf(const std::string& word, DialogAnswer::Kind& kind) {
  if (word == "ok") {
    kind = DialogAnswer::Ok;
  } else if (word == "enter") {
    kind = DialogAnswer::Enter;
  } else if (word == "esc") {
    kind = DialogAnswer::Esc;
  } else if (word == "cancel") {
    kind = DialogAnswer::Cancel;
  } else if (word == "close") {
    kind = DialogAnswer::Close;
  } else {
    // An unknown word leaves kind as it was.
    return false;
  }
  return true;
}

DriveOutcome DriveProgram(const DriveOptions& options) {
  DriveOutcome outcome;
  const std::string outPath = options.outputDir + "\\stdout.txt";
  const std::string errPath = options.outputDir + "\\stderr.txt";
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE pipeEnd = nullptr;
  if (options.consolePipeBytes >= 0) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (CreatePipe(&pipeEnd, &out, &inherit, 0)) {
      // The child must not inherit the reading end: with a copy of its own open, its writes would
      // not fail after the driver closes this one.
      SetHandleInformation(pipeEnd, HANDLE_FLAG_INHERIT, 0);
    } else {
      out = INVALID_HANDLE_VALUE;
    }
  } else if (!options.consoleFile.empty()) {
    out = Inheritable(options.consoleFile, GENERIC_WRITE, OPEN_EXISTING);
  } else {
    out = Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  }
  HANDLE err = Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.noStandardHandles ? nullptr : in;
  startup.hStdOutput = options.noStandardHandles ? nullptr : out;
  startup.hStdError = options.noStandardHandles ? nullptr : err;
  PROCESS_INFORMATION info{};
  // Quoted, so that a path with spaces stays one argument.
  std::string commandLine = "\"" + options.exe + "\"";
  const bool handles = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE;
  bool started = false;
  DWORD startError = 0;
  // Under a loaded Wine a new process now and then ends before its start-up is done, none of its
  // own code run, and CreateProcess fails with ERROR_INTERNAL_ERROR; a program that cannot start
  // fails every attempt.
  for (int attempt = 0; handles && !started && attempt < 3; ++attempt) {
    started = CreateProcessA(options.exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, options.startDir.empty() ? nullptr : options.startDir.c_str(), &startup,
                             &info);
    // Read at once, before the handles are closed below, as later calls may change the last error.
    startError = GetLastError();
    if (!started && startError != ERROR_INTERNAL_ERROR) break;
  }
  // The child has its own copies now. If the driver kept the pipe's writing end open, the reader
  // would never see the end of the stream and the join at the end could hang.
  for (HANDLE h : {out, err, in}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) {
    if (pipeEnd != nullptr) CloseHandle(pipeEnd);
    outcome.failure = "cannot start " + options.exe + " (error " + std::to_string(startError) + ")";
    return outcome;
  }
  if (options.onStarted) options.onStarted(info.hProcess);
  // The pipe's reader: the program is its only writer now, so closing this end breaks its writes.
  std::string piped;
  std::thread reader;
  if (pipeEnd != nullptr) {
    reader = std::thread([&piped, pipeEnd, limit = options.consolePipeBytes] {
      char buffer[4096];
      DWORD n = 0;
      // A read may bring less than asked for, hence the loop, and no read goes past the limit:
      // with 5000 the first takes at most 4096 bytes, and after a full one the next at most 904. A
      // limit of 0 closes the pipe without reading.
      while (static_cast<long>(piped.size()) < limit &&
             ReadFile(pipeEnd, buffer, static_cast<DWORD>(std::min<long>(sizeof buffer, limit - piped.size())),
                      &n, nullptr) &&
             n > 0) {
        piped.append(buffer, n);
      }
      CloseHandle(pipeEnd);
    });
  }
  outcome.started = true;
  CloseHandle(info.hThread);
  const auto startedAt = Clock::now();
  auto sinceStart = [&] {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt).count());
  };

  HWND previous = nullptr;
  for (;;) {
    if (previous != nullptr && !WaitGone(previous, info.hProcess, options.dialogTimeoutMs)) {
      outcome.failure = "dialog " + std::to_string(outcome.dialogs.size()) + " stayed after its answer";
      break;
    }
    HWND dialog = WaitForDialog(info.dwProcessId, info.hProcess, options.dialogTimeoutMs);
    // Either the program has ended or no dialog came in time. Neither is a failure yet; the wait
    // for the exit below decides.
    if (dialog == nullptr) break;
    // A dialog just made visible may still be taking its texts; a short settle makes the record
    // the one the user sees.
    Pause();
    DialogSeen seen = Inspect(dialog);
    seen.shownAfterMs = sinceStart();
    if (outcome.dialogs.empty()) outcome.modulesAtFirstDialog = ModulesOf(info.hProcess);
    outcome.dialogs.push_back(seen);
    const size_t number = outcome.dialogs.size();
    if (!options.holdDir.empty() && !Hold(options.holdDir, number, seen, options.dialogTimeoutMs)) {
      outcome.failure = "nobody released dialog " + std::to_string(number);
      break;
    }
    // number counts from 1. With 6 answers and 4 extra dialogs, 1 to 6 get their answers, 7 to 10
    // are closed by button, and the 11th is a failure.
    if (number <= options.answers.size()) {
      Answer(dialog, seen, options.answers[number - 1]);
    } else if (number <= options.answers.size() + static_cast<size_t>(options.extraDialogs)) {
      Click(dialog, seen, ControlOf(dialog, seen, "Button", IDCANCEL) != nullptr ? IDCANCEL : IDOK);
    } else {
      outcome.failure = "more dialogs than expected";
      break;
    }
    previous = dialog;
  }

  if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(options.exitTimeoutMs)) != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 255);
    // TerminateProcess returns before the process is gone, so this waits for the end before the
    // exit code and the files are read. A failure already noted is kept, being the earlier cause.
    WaitForSingleObject(info.hProcess, 5000);
    if (outcome.failure.empty()) outcome.failure = "the program did not end";
  }
  outcome.endedAfterMs = sinceStart();
  DWORD code = 0;
  if (GetExitCodeProcess(info.hProcess, &code)) outcome.exitCode = static_cast<int>(code);
  CloseHandle(info.hProcess);
  // With the process ended its end of the pipe is closed, so the reader stops even short of its
  // limit. piped needs no lock because it is read only after the join.
  if (reader.joinable()) {
    reader.join();
    outcome.output = piped;
  } else if (options.consoleFile.empty()) {
    outcome.output = ReadAll(outPath);
  }
  outcome.errors = ReadAll(errPath);
  return outcome;
}

std::string Transcript(const DriveOutcome& outcome) {
  std::ostringstream t;
  for (size_t i = 0; i < outcome.dialogs.size(); ++i) {
    const DialogSeen& d = outcome.dialogs[i];
    t << "dialog " << i + 1 << " " << Quoted(d.caption) << " at " << d.left << "," << d.top << " "
      << d.width << "x" << d.height << " in " << d.areaLeft << "," << d.areaTop << " "
      << d.areaWidth << "x" << d.areaHeight << ", after " << d.shownAfterMs << " ms\n";
    for (const DialogControl& c : d.controls) {
      t << "  " << c.className << " " << c.id << " " << Quoted(c.text) << (c.showsIcon ? " (icon)" : "")
        << "\n";
    }
    // Negative values mean that the dialog had no edit control or no default button, and the line
    // is then left out.
    if (d.editLimit >= 0) {
      t << "  limit " << d.editLimit << " selection " << d.selectionStart << "-" << d.selectionEnd
        << "\n";
    }
    if (d.defaultButton >= 0) t << "  default button " << d.defaultButton << "\n";
  }
  t << "exit " << outcome.exitCode << " after " << outcome.endedAfterMs << " ms\n";
  if (!outcome.failure.empty()) t << "failure " << outcome.failure << "\n";
  return t.str();
}

DriveOutcome DriveWholeRun(const std::string& exe, const std::string& work, const std::string& old,
                           const std::string& neu) {
  DriveOptions options;
  options.exe = exe;
  options.startDir = work;
  options.outputDir = work;
  DialogAnswer ok;
  // The second and third dialogs take the old and new trees; the first and the last three get a
  // plain OK.
  options.answers = {ok, DialogAnswer{DialogAnswer::Ok, true, old}, DialogAnswer{DialogAnswer::Ok, true, neu}, ok, ok,
                     ok};
  return DriveProgram(options);
}
