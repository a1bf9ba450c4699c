/*
 * Makes, reads and removes the files and directories the Windows tests run on, calling the Windows
 * API directly. WinTree claims a fresh directory on construction and hands it to RemoveTree on
 * destruction, so whatever a test puts beneath its root goes with it. Set-up helpers that create
 * or change something throw through Fail, with the Windows error number, so a broken fixture stops
 * the test. Reading and removal report no errors. The wide helpers at the end reach names that the
 * ANSI functions cannot express.
 */
#include "win_files.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace {

std::string TempBase() {
  std::string base = TOLVARIN_TEST_TMP;
  if (base.empty()) {
    char buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    base.assign(buffer, n);
  }
  // GetTempPathA ends its answer with a backslash, so trailing ones are dropped, but never below
  // three characters: "C:\" has to keep its own to stay the root of the drive.
  base = Backslashed(base);
  while (base.size() > 3 && base.back() == '\\') base.pop_back();
  return base;
}

// The number is the thread's last error at the moment of the call, so another API call made in
// between can replace it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

}  // namespace

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

WinTree::WinTree() {
  const std::string base = TempBase();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate = base + (base.back() == '\\' ? "" : "\\") + "tolvarin-win-" +
                                  std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      root_ = candidate;
      return;
    }
    // Only a taken name is worth another try with the next number; any other error would come back
    // for each candidate, so it ends the search at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) Fail("cannot make a directory in " + base);
  }
  Fail("no free directory name in " + base);
}

WinTree::~WinTree() { RemoveTree(root_); }

std::string WinTree::operator/(const std::string& relative) const {
  return root_ + "\\" + Backslashed(relative);
}

void MakeDirs(const std::string& path) {
  // Starts past the drive prefix and creates each level from the top down: "Y:\a\b" makes "Y:\a"
  // at i = 4 and "Y:\a\b" at i = 6, the end of the string.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\') {
      const std::string part = path.substr(0, i);
      if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        Fail("cannot make " + part);
      }
    }
  }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("cannot create " + path);
  DWORD written = 0;
  // Empty content needs no write, since CREATE_ALWAYS has already left a file of zero length. A
  // short write counts as a failure.
  const bool ok = bytes.empty() ||
                  (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size());
  CloseHandle(h);
  if (!ok) Fail("cannot write " + path);
}

// A file that cannot be opened reads as empty, so a caller who must tell the two apart also asks
// Exists. Sharing for write lets it read a file that another handle still holds open for writing.
std::string ReadBytes(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  std::vector<char> buffer(65536);
  DWORD n = 0;
  while (ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
    bytes.append(buffer.data(), n);
  }
  CloseHandle(h);
  return bytes;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void SetReadOnly(const std::string& path) {
  if (!SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) Fail("cannot make " + path + " read-only");
}

void RemoveTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileA refuses a read-only file, so that bit goes first and the other attributes stay.
  SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileA(path.c_str());
    return;
  }
  // A link to a directory goes by itself; what it leads to is not the tree's.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    RemoveDirectoryA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (FindNextFileA(find, &data));
    // The search handle must be closed before the directory itself is removed, and
    // RemoveDirectoryA takes only an empty one, hence the children first.
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

std::wstring WideOf(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  // The first call only counts, the second converts. With the length given, no terminator is
  // counted.
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return wide;
}

std::string ListedForm(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), ansi.data(), n,
                      nullptr, nullptr);
  return ansi;
}

void MakeDirWide(const std::wstring& path) {
  // The "\\?\" prefix turns off path normalisation, so path must be absolute and use backslashes.
  // Only the last level is made; its parent must exist.
  if (!CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Fail("cannot make a directory");
  }
}

void WriteWide(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("cannot create a file");
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                    written == bytes.size());
  CloseHandle(h);
  if (!ok) Fail("cannot write a file");
}

bool ExistsWide(const std::wstring& path) {
  return GetFileAttributesW((L"\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteWithDirs(const std::string& path, const std::string& bytes) {
  MakeDirs(path.substr(0, path.rfind('\\')));
  WriteBytes(path, bytes);
}
