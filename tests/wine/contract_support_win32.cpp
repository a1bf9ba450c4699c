/*
 * Puts files into the states a test needs through the Win32 API: attributes, appended bytes, an
 * old time, a replaced or linked file, a second spelling of a name. Results handed to Check turn a
 * failed call into an exception that carries the last error code.
 */
#include "contract_support.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace {

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + " (" + std::to_string(GetLastError()) + ")");
}

}  // namespace

void MakeReadOnly(const std::string& path) { SetReadOnly(path); }

void MakeWritable(const std::string& path) {
  Check(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL), "make " + path + " writable");
}

void AppendBytes(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  Check(h != INVALID_HANDLE_VALUE, "open " + path);
  DWORD written = 0;
  // A short write counts as a failure too. The result is kept until the handle is closed, so the
  // throw in Check cannot leak it.
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(h);
  Check(ok, "append to " + path);
}

void SetOldModificationTime(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  Check(h != INVALID_HANDLE_VALUE, "open " + path);
  // The low half stays zero, and the two null pointers below leave the creation and access times
  // alone.
  FILETIME old{};
  old.dwHighDateTime = 0x01d00000;
  const bool ok = SetFileTime(h, nullptr, nullptr, &old);
  CloseHandle(h);
  Check(ok, "set the time of " + path);
}

void RenameOver(const std::string& from, const std::string& to) {
  Check(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING), "rename " + from);
}

void MakeHardLink(const std::string& existing, const std::string& link) {
  Check(CreateHardLinkA(link.c_str(), existing.c_str(), nullptr), "link " + link);
}

std::string AnotherNameOf(const std::string& path) {
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole string is
  // upper-cased. For C:\t\ab.txt this is 5, giving C:\t\AB.TXT.
  const size_t slash = path.rfind('\\') + 1;
  std::string other = path;
  std::transform(other.begin() + static_cast<std::ptrdiff_t>(slash), other.end(), other.begin() + static_cast<std::ptrdiff_t>(slash),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return other;
}
