#pragma once
// What the program's report lines must read (oracle_lines.h), and the outside tools the Linux
// end-to-end tests check it against (cmp, the shell).
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "oracle_lines.h"

namespace oracle {

// A shell command's status (as pclose gives it: WEXITSTATUS reads the exit code) and what it
// printed on standard output.
struct ShellRun {
  int status = -1;
  std::string out;
};

// Runs a command through the shell, its standard output taken, its standard error left as it is.
inline ShellRun RunShell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen " + command);
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  run.status = pclose(pipe);
  return run;
}

// What a command printed on standard output.
inline std::string Shell(const std::string& command) { return RunShell(command).out; }

// A command's exit code, or -1 when it did not exit by itself.
inline int ExitCodeOf(const std::string& command) {
  const int status = RunShell(command).status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path as one shell word.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Where multi-gigabyte files go: a memory file system when it has room for the bytes that are
// written (sparse files take none), because it reads a hole without filling the page cache with
// zeros, which on a disk file system costs tens of seconds per 4 GiB; /tmp otherwise.
inline std::string LargeFileBase(unsigned long long writtenBytes) {
  struct statfs fs;
  constexpr long kTmpfsMagic = 0x01021994;
  if (statfs("/dev/shm", &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic &&
      access("/dev/shm", W_OK) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize > writtenBytes + (1ULL << 20)) {
    return "/dev/shm";
  }
  return "/tmp";
}

// A fresh directory under base, removed with everything it holds by rm, which reaches paths longer
// than PATH_MAX where nftw cannot and never follows a link out of the tree.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& base) {
    std::string pattern = base + "/tolvarin-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp under " + base);
    char* real = realpath(pattern.c_str(), nullptr);
    root_ = real;
    free(real);
  }
  ~ScratchDir() {
    int ignored = system(("rm -rf -- " + Quoted(root_)).c_str());
    (void)ignored;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
};

}  // namespace oracle
