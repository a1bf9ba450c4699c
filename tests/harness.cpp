/*
 * Builds scratch directory trees and runs a program in a child process to collect what it left
 * behind. RunTool forks; the child turns the RunSpec into redirections, limits and environment
 * before exec, while the parent sends the answers, drains both output pipes to their end, reaps
 * the child and only then reads the log from the start directory. Setup failures that go through
 * Check become exceptions carrying errno's text. In the child, failures are reported by exit
 * status instead.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // Read-only directories left by a test must not stop the clean-up. chmod follows links: a link
  // to a directory outside the tree (to "/" even) must not have its target's mode changed.
  if (type != FTW_SL && type != FTW_SLN) chmod(path, 0700);
  return remove(path);
}

// Adds owner access and keeps the other permission bits: 0555 becomes 0755. Returning 0 keeps the
// walk going even where chmod fails.
int MakeWritable(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DP || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | 0700);
  return 0;
}

// nftw passes its callback no argument of the caller's, so ChownTree leaves the ids here; two
// calls at once would mix them.
uid_t chownUid;
gid_t chownGid;
int ChownEntry(const char* path, const struct stat*, int, struct FTW*) {
  // lchown changes a link itself, never the file it names.
  lchown(path, chownUid, chownGid);
  return 0;
}

}  // namespace

TempTree::TempTree() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/tolvarin-test-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  char* real = realpath(pattern, nullptr);
  root_ = real;
  free(real);
  // mkdtemp makes the directory 0700; a run as kNobody has to be able to pass through it.
  chmod(root_.c_str(), 0755);
}

TempTree::~TempTree() {
  // Two walks: the first opens up the directories, the second goes depth first, since a directory
  // can be removed only once empty. FTW_PHYS keeps both from following links.
  nftw(root_.c_str(), MakeWritable, 64, FTW_PHYS);
  nftw(root_.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
}

void MakeDirs(const std::string& path) {
  // Makes each prefix in turn: "/a/b" gives "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips
  // the empty prefix before a leading slash.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) Check(false, "mkdir " + part);
    }
  }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every run.
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(gen() & 0xff);
  return bytes;
}

std::vector<std::string> ListingOrder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  Check(d != nullptr, "opendir " + dir);
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  chownUid = uid;
  chownGid = gid;
  nftw(path.c_str(), ChownEntry, 64, FTW_PHYS);
}

void WritePair(const std::string& old, const std::string& neu, const std::string& rel, const std::string& bytes) {
  const size_t slash = rel.rfind('/');
  for (const std::string& root : {neu, old}) {
    if (slash != std::string::npos) MakeDirs(root + "/" + rel.substr(0, slash));
    WriteBytes(root + "/" + rel, bytes);
  }
}

std::vector<std::string> RunOutcome::logLines() const { return CrLfLines(log); }
std::vector<std::string> RunOutcome::outLines() const { return CrLfLines(out); }

std::string Answers(const std::string& param1, const std::string& param2) {
  return "\n" + param1 + "\n" + param2 + "\n";
}

RunOutcome RunTool(const RunSpec& how) {
  int in[2], out[2], err[2];
  Check(pipe(in) == 0 && pipe(out) == 0 && pipe(err) == 0, "pipe");
  std::string exe = how.exe.empty() ? std::string(TOLVARIN_EXE) : how.exe;
  pid_t pid = fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    dup2(in[0], 0);
    if (how.consoleToDevFull) {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // A copy of in[1] left open here would keep the program from ever seeing the end of its
    // standard input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // No controlling terminal: the alert's bells must not reach whoever runs the tests.
    setsid();
    if (chdir(how.startDir.c_str()) != 0) _exit(126);
    setenv("LC_ALL", how.locale.c_str(), 1);
    if (how.fileSizeLimit >= 0) {
      // SIGXFSZ stays at its default action: the program must not die of it.
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit limit = {static_cast<rlim_t>(how.fileSizeLimit),
                             static_cast<rlim_t>(how.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (how.descriptorLimit >= 0) {
      struct rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      // Only the soft limit changes; the hard one stays as inherited.
      limit.rlim_cur = static_cast<rlim_t>(how.descriptorLimit);
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (how.unprivileged) {
      // The user id goes last: once it is dropped, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
    }
    for (const std::string& entry : how.environment) putenv(const_cast<char*>(entry.c_str()));
    for (int fd : how.closedStreams) close(fd);
    if (how.wrapper.empty()) {
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    } else {
      std::vector<char*> argv;
      for (const std::string& word : how.wrapper) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(const_cast<char*>(exe.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
    }
    // Reached only when exec fails. _exit leaves the parent's copied stdio buffers unflushed and
    // its exit handlers unrun.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The answers are short; a program that stops reading early must not block the test.
  signal(SIGPIPE, SIG_IGN);
  if (!how.answers.empty()) {
    ssize_t ignored = write(in[1], how.answers.data(), how.answers.size());
    (void)ignored;
  }
  close(in[1]);
  RunOutcome outcome;
  // Both pipes are watched together: a program blocked on a full error pipe would never finish its
  // output.
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as the shell does: signal 9 gives 137.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string logPath = how.startDir + "/tolvarin.txt";
  outcome.logExists = Exists(logPath);
  // Only a regular file is read: a FIFO of that name would wait for a writer.
  struct stat st;
  if (outcome.logExists && stat(logPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) outcome.log = ReadBytes(logPath);
  return outcome;
}
