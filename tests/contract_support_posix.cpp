/*
 * Makes file changes through direct POSIX calls and passes each call's outcome to one check, which
 * turns a failure into an exception naming the operation and a path, so a test stops instead of
 * going on with an unchanged file.
 */
#include "contract_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

void MakeReadOnly(const std::string& path) { Check(chmod(path.c_str(), 0444) == 0, "chmod " + path); }

void MakeWritable(const std::string& path) { Check(chmod(path.c_str(), 0644) == 0, "chmod " + path); }

void AppendBytes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  Check(fd >= 0, "open " + path);
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // Closed before the result is checked, because the throw would otherwise leave the descriptor
  // open.
  close(fd);
  Check(written, "append to " + path);
}

void SetOldModificationTime(const std::string& path) {
  // The first entry leaves the access time alone; the second sets the modification time to second
  // 1,000,000,000 of the epoch.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  Check(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "utimensat " + path);
}

void RenameOver(const std::string& from, const std::string& to) {
  Check(rename(from.c_str(), to.c_str()) == 0, "rename " + from);
}

void MakeHardLink(const std::string& existing, const std::string& link) {
  Check(::link(existing.c_str(), link.c_str()) == 0, "link " + link);
}

std::string AnotherNameOf(const std::string& path) {
  const std::string other = path + "-link";
  Check(symlink(path.c_str(), other.c_str()) == 0, "symlink " + other);
  return other;
}
