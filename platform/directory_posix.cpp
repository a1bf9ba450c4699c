#include "platform/directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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
  if (d == nullptr) return false;
  entry.name.assign(d->d_name);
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

bool RemoveEmptyDir(const std::string& path) {
  // Linux removes an empty current directory without a word; Windows never does, and a run that
  // loses its current directory cannot find its way back.
  struct stat target, here;
  if (stat(path.c_str(), &target) != 0) {
    NoteLastError();
    return false;
  }
  if (stat(".", &here) == 0 && here.st_dev == target.st_dev && here.st_ino == target.st_ino) {
    errno = EBUSY;
    NoteLastError();
    return false;
  }
  if (rmdir(path.c_str()) != 0) {
    NoteLastError();
    return false;
  }
  return true;
}
