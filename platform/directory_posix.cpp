#include "platform/directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/file_posix.h"
#include "platform/process.h"

bool ReadCurrentDir(std::string& path) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      path.assign(buffer.data());
      return true;
    }
    if (errno != ERANGE) {
      NoteLastError();
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool ChangeDir(const std::string& path) {
  if (chdir(path.c_str()) != 0) {
    NoteLastError();
    return false;
  }
  return true;
}

bool OpenListing(Listing& listing) {
  DIR* dir = opendir(".");
  if (dir == nullptr) {
    NoteLastError();
    return false;
  }
  listing.handle = dir;
  return true;
}

bool NextListed(Listing& listing, ListedEntry& entry) {
  DIR* dir = static_cast<DIR*>(listing.handle);
  if (dir == nullptr) return false;
  errno = 0;
  struct dirent* d = readdir(dir);
  if (d == nullptr) {
    // readdir ends a listing with no error set, and says when it could not go on.
    if (errno != 0) {
      NoteLastError();
      listing.failed = true;
    }
    return false;
  }
  entry.name.assign(d->d_name);
  entry.usable = true;  // a name from readdir holds no separator
  if (d->d_type == DT_UNKNOWN) {
    // The listing's own directory, not the current one: the two differ when a return failed.
    struct stat st;
    entry.isDirectory =
        fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  } else {
    entry.isDirectory = d->d_type == DT_DIR;
  }
  return true;
}

void CloseListing(Listing& listing) {
  if (listing.handle != nullptr) closedir(static_cast<DIR*>(listing.handle));
  listing.handle = nullptr;
}

void AskListedFileOpen(const Listing& listing, const std::string& name, const std::string& path, InFile& file,
                       OpenAhead& ahead) {
  // Filled field by field: the walk keeps one for the run, and its name's room with it.
  ahead.waiting = false;
  ahead.opened = false;
  ahead.error = 0;
  ahead.file = &file;
  DIR* dir = static_cast<DIR*>(listing.handle);
  // The path is what the log names; one longer than the system takes is not reached by a shorter
  // way either.
  if (dir != nullptr && path.size() >= PATH_MAX) {
    ahead.error = ENAMETOOLONG;
    return;
  }
  ahead.waiting = true;
  ahead.dir = dir != nullptr ? dirfd(dir) : AT_FDCWD;
  ahead.name.assign(dir != nullptr ? name : path);
}
