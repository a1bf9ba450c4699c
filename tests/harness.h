#pragma once
// Fixture trees and runs of the built program for the end-to-end tests.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lines.h"

// A fresh directory under /tmp (its real path, links resolved), removed with all it holds.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::string& root() const { return root_; }
  std::string operator/(const std::string& relative) const {
    std::string path = root_;
    path.push_back('/');
    path.append(relative);
    return path;
  }

 private:
  std::string root_;
};

void MakeDirs(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// The same bytes at rel below both roots (the first tree's old, the second tree's neu), with the
// directories rel names made in each.
void WritePair(const std::string& old, const std::string& neu, const std::string& rel, const std::string& bytes);
bool Exists(const std::string& path);  // the entry itself, links not followed
// n pseudo-random bytes from seed.
std::string RandomBytes(size_t n, uint32_t seed);
// The names of dir in the order the file system lists them, names starting with "." left out.
std::vector<std::string> ListingOrder(const std::string& dir);
// Gives the whole tree at path (path included) to uid:gid.
void ChownTree(const std::string& path, uid_t uid, gid_t gid);

// The unprivileged account the permission tests run as.
constexpr uid_t kNobody = 65534;

struct RunSpec {
  std::string startDir;         // the directory the program starts in
  std::string answers;          // standard input: one line per dialog
  std::string locale = "C.UTF-8";
  std::string exe;              // the program; the built one when empty
  bool consoleToDevFull = false;
  bool unprivileged = false;    // run as kNobody
  long long fileSizeLimit = -1; // RLIMIT_FSIZE for the run, in bytes
  long long descriptorLimit = -1;  // the soft RLIMIT_NOFILE the run starts with
  std::vector<std::string> environment;  // NAME=VALUE entries added to the program's environment
  std::vector<std::string> wrapper;      // a command the program runs under (a checker, a loader):
                                         // its words, then the program's path, are executed
  std::vector<int> closedStreams;        // standard streams (0, 1, 2) closed when the program starts
};

struct RunOutcome {
  int exitCode = -1;
  std::string out;  // standard output (the console)
  std::string err;  // standard error (the dialogs)
  bool logExists = false;
  std::string log;  // tolvarin.txt in the start directory, as left by the run
  std::vector<std::string> logLines() const;
  std::vector<std::string> outLines() const;
};

RunOutcome RunTool(const RunSpec& how);



// The answers a run needs: one line for the usage notice, then the two directories.
std::string Answers(const std::string& param1, const std::string& param2);
