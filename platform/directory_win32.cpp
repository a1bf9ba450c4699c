#include "platform/directory.h"

#include <windows.h>

#include <vector>

#include "platform/process.h"

namespace {

// A listing keeps the entry FindFirstFileA returned until NextListed hands it out.
struct FindState {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA data{};
  bool pending = false;
};

// Symbolic links and junctions to directories carry the directory attribute; like links
// elsewhere they are never entered. Other reparse points (folders of cloud files, deduplicated
// folders) are ordinary directories to the user and are walked.
bool IsLinkToDirectory(const WIN32_FIND_DATAA& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(data.dwReserved0);
}

}  // namespace

bool ReadCurrentDir(std::string& path) {
  // The size asked for includes the terminating zero; the size returned on success does not.
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  for (int attempt = 0; attempt < 4 && size > 0; ++attempt) {
    std::vector<char> buffer(size);
    const DWORD n = GetCurrentDirectoryA(size, buffer.data());
    if (n == 0) break;
    if (n < size) {
      path.assign(buffer.data(), n);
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
  state->find = FindFirstFileA("*.*", &state->data);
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
  if (!state->pending && !FindNextFileA(state->find, &state->data)) {
    if (GetLastError() != ERROR_NO_MORE_FILES) NoteLastError();
    return false;
  }
  state->pending = false;
  entry.name.assign(state->data.cFileName);
  entry.isDirectory = (state->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      !IsLinkToDirectory(state->data);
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

bool RemoveEmptyDir(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    NoteLastError();
    return false;
  }
  // RemoveDirectoryA takes away a link to a directory whatever the directory holds; a link is no
  // empty directory. Reparse points are left alone as a whole: telling their kinds apart would
  // cost a listing per entry of the walk, and keeping one is harmless.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    SetLastError(ERROR_DIRECTORY);
    NoteLastError();
    return false;
  }
  // The current directory of a process is refused by the system itself: the process holds it
  // open without sharing it for deletion.
  if (!RemoveDirectoryA(path.c_str())) {
    NoteLastError();
    return false;
  }
  return true;
}
