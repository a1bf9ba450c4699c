#include "platform/directory.h"

#include <windows.h>

#include <vector>

#include "platform/names_win32.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// A listing keeps the entry FindFirstFileW returned until NextListed hands it out. The listing is
// wide: the ANSI one gives a name it cannot write through best fit ("\uFF3C" as "\\"), and only the
// wide name tells whether the ANSI text is the name itself.
struct FindState {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;
};

}  // namespace

bool ReadCurrentDir(std::string& path) {
  // Read wide: a directory whose name the ANSI code page cannot write exactly has no ANSI path the
  // run could use, and GetCurrentDirectoryA would hand back a best-fit text that names another.
  // The size asked for includes the terminating zero; the size returned on success does not.
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  for (int attempt = 0; attempt < 4 && size > 0; ++attempt) {
    std::vector<wchar_t> buffer(size);
    const DWORD n = GetCurrentDirectoryW(size, buffer.data());
    if (n == 0) break;
    if (n < size) {
      bool exact = false;
      const std::string ansi = AnsiName(buffer.data(), static_cast<int>(n), exact);
      if (!exact) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        break;
      }
      path = ansi;
      return true;
    }
    size = n;  // changed meanwhile: n is the size now needed
  }
  NoteLastError();
  return false;
}

bool ChangeDir(const std::string& path) {
  if (!SetCurrentDirectoryA(path.c_str())) {
    NoteLastError();
    return false;
  }
  return true;
}

bool OpenListing(Listing& listing) {
  auto* state = new FindState;
  // "*.*" matches every name, with or without a full stop; no attribute is excluded.
  state->find = FindFirstFileW(L"*.*", &state->data);
  if (state->find == INVALID_HANDLE_VALUE) {
    NoteLastError();
    delete state;
    return false;
  }
  state->pending = true;
  listing.handle = state;
  return true;
}

bool NextListed(Listing& listing, ListedEntry& entry) {
  auto* state = static_cast<FindState*>(listing.handle);
  if (state == nullptr) return false;
  if (!state->pending && !FindNextFileW(state->find, &state->data)) {
    if (GetLastError() != ERROR_NO_MORE_FILES) {
      NoteLastError();
      listing.failed = true;
    }
    return false;
  }
  state->pending = false;
  bool exact = false;
  entry.name = AnsiName(state->data.cFileName, static_cast<int>(wcslen(state->data.cFileName)), exact);
  // Symbolic links and junctions to directories carry the directory attribute; like links
  // elsewhere they are never entered. Other reparse points (folders of cloud files, deduplicated
  // folders) are ordinary directories to the user and are walked.
  entry.isDirectory = (state->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      !IsLinkToDirectory(state->data.dwFileAttributes, state->data.dwReserved0);
  entry.usable = exact && FindCharacter(entry.name, "\\/:") == std::string::npos && !ReadAsAnotherName(entry.name) &&
                 !(entry.isDirectory && IsDeviceName(entry.name));
  return true;
}

void CloseListing(Listing& listing) {
  auto* state = static_cast<FindState*>(listing.handle);
  if (state != nullptr) {
    FindClose(state->find);
    delete state;
  }
  listing.handle = nullptr;
}

void AskListedFileOpen(const Listing&, const std::string&, const std::string& path, InFile& file, OpenAhead& ahead) {
  ahead.waiting = true;
  ahead.opened = false;
  ahead.error = 0;
  ahead.file = &file;
  ahead.name.assign(path);
}
