// End-to-end runs of the built program on hostile trees: names no character set accepts, paths
// longer than the system takes, links that loop or leave the tree, FIFOs, sockets and devices on
// either side, and sparse files past 4 GiB. Each must give its ordinary line, never a crash, and
// nothing may be deleted that is not an identical, distinct copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "harness.h"
#include "oracle.h"

namespace {

// The line as a whole line of text: what precedes it ends a line, and it ends with CR LF. Names in
// these trees hold line feeds and carriage returns of their own, so the text is not split.
bool HasLine(const std::string& text, const std::string& line) {
  return text.find("\r\n" + line + "\r\n") != std::string::npos || text.rfind(line + "\r\n", 0) == 0;
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------

struct HostileName {
  const char* what;
  std::string name;
};

const std::vector<HostileName>& HostileNames() {
  static const std::vector<HostileName> names = {
      {"bytes that are not UTF-8", "\xff\xfe\xfd"},
      {"a Latin-1 letter", "ol\xe1 mundo"},
      {"a lone continuation byte", "\x80x"},
      {"an overlong encoding of /", "\xc0\xaf"},
      {"a line feed", "line\nfeed"},
      {"a carriage return", "carriage\rreturn"},
      {"CR LF", "crlf\r\ninside"},
      {"an asterisk", "star*name"},
      {"leading blanks", "  two blanks"},
      {"a single blank", " "},
      {"a trailing blank", "trailing "},
      {"a tab", "tab\there"},
      {"a backslash", "back\\slash"},
      {"a leading dash", "-n"},
      {"255 bytes", std::string(255, 'n')},
      {"255 bytes that are not UTF-8", std::string(255, '\xe9')},
      {"a line of its own after CR LF", "z\r\n          9 Ficheiro igual eliminado forged"},
      {"an escape and a bell", "esc\x1b[31mred\x07"},
  };
  return names;
}

// Every hostile name, in every place a name can be: an identical pair (deleted), a pair differing
// in one byte (Dif), a directory whose only file is identical (deleted, and the emptied directory
// removed), a walked FIFO (cannot be opened) and a file without counterpart. The lines carry the
// names byte for byte, whatever the locale's character set, but for control bytes, which are
// escaped: no name ends a line or makes one of its own.
TEST(HostileTest, NamesNoCharacterSetAcceptsAreReportedByteForByte) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    TempTree tree;
    const std::string work = tree / "WORK", old_ = tree / "OLD", neu = tree / "NEW";
    for (const char* d : {"WORK", "OLD/dif", "OLD/dirs", "OLD/fifo", "NEW/dif", "NEW/dirs", "NEW/fifo", "NEW/miss"}) {
      MakeDirs(tree / d);
    }
    long long total = 0;
    std::vector<std::string> lines;
    const auto& names = HostileNames();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i].name;
      std::string same = RandomBytes(100 + i, static_cast<uint32_t>(i));
      WriteBytes(neu + "/" + n, same);
      WriteBytes(old_ + "/" + n, same);
      lines.push_back(oracle::Deleted(static_cast<long long>(same.size()), old_ + "/" + n));

      std::string walked = RandomBytes(200 + i, static_cast<uint32_t>(100 + i));
      std::string other = walked;
      other[17] = static_cast<char>(other[17] ^ 0x20);
      WriteBytes(neu + "/dif/" + n, walked);
      WriteBytes(old_ + "/dif/" + n, other);
      lines.push_back(oracle::Differs(1, neu + "/dif/" + n, 18, static_cast<long long>(walked.size())));

      MakeDirs(neu + "/dirs/" + n);
      MakeDirs(old_ + "/dirs/" + n);
      WriteBytes(neu + "/dirs/" + n + "/f", "x");
      WriteBytes(old_ + "/dirs/" + n + "/f", "x");
      lines.push_back(oracle::Deleted(1, old_ + "/dirs/" + n + "/f"));
      lines.push_back(oracle::DirRemoved(old_ + "/dirs/" + n));

      ASSERT_EQ(mkfifo((neu + "/fifo/" + n).c_str(), 0644), 0) << names[i].what;
      WriteBytes(old_ + "/fifo/" + n, "kept");
      lines.push_back(oracle::WalkedUnopened(n, neu + "/fifo/" + n));

      WriteBytes(neu + "/miss/" + n, "alone");
      lines.push_back(oracle::CounterpartUnopened(old_ + "/miss/" + n));
      total += static_cast<long long>(same.size() + walked.size() + 1);
    }

    RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .locale = locale});

    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : lines) {
      EXPECT_TRUE(HasLine(r.log, oracle::Escaped(line))) << "not in the log: " << line;
      EXPECT_TRUE(HasLine(r.out, oracle::Escaped(line))) << "not on the console: " << line;
    }
    for (const std::string& line : r.logLines()) {
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
      EXPECT_NE(line.rfind("          9 Ficheiro", 0), 0u) << "a name made a line of its own: " << line;
    }
    const long long count = static_cast<long long>(names.size());
    EXPECT_EQ(CountOf(r.log, "Directorio vazio eliminado "), names.size()) << r.log;
    EXPECT_TRUE(HasLine(r.log, oracle::Summary(5 * count, 4 + count, total, 3 * count, count, 2 * count)))
        << r.log;
    for (const auto& [what, n] : names) {
      EXPECT_FALSE(Exists(old_ + "/" + n)) << what;
      EXPECT_TRUE(Exists(old_ + "/dif/" + n)) << what;
      EXPECT_FALSE(Exists(old_ + "/dirs/" + n)) << what;
      EXPECT_TRUE(Exists(old_ + "/fifo/" + n)) << what;
      for (const char* dir : {"", "dif/", "dirs/", "fifo/", "miss/"}) {
        EXPECT_TRUE(Exists(neu + "/" + dir + n)) << what << " in " << dir;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------

// The directories and files of a tree too deep to name by full path are made one relative step
// at a time.
int OpenDir(int at, const std::string& name) {
  return openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void WriteAt(int dir, const std::string& name, const std::string& bytes) {
  int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

bool ExistsAt(int dir, const std::string& name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A tree 17 levels deep with 250-byte directory names: its full paths run past PATH_MAX from the
// 17th level on. The param1 root is some 180 bytes longer than the param2 root, so that some
// counterparts are out of reach where their walked file is not. Every level holds a short-named
// and a 250-byte-named file, identical on both sides. What the system can reach by full path is
// compared and deleted as usual; a directory it cannot enter gets "Nao encontra o directorio", a
// file it cannot open gets the line of its side, and nothing is deleted that was not reached.
TEST(HostileTest, PathsBeyondPathMaxAreReportedAndNeverFatal) {
  oracle::ScratchDir tree("/tmp");
  const std::string work = tree / "WORK", neu = tree / "NEW";
  const std::string old_ = tree / (std::string(180, 'p') + "/OLD");
  MakeDirs(work);
  MakeDirs(neu);
  MakeDirs(old_);
  constexpr int kLevels = 17;
  auto levelName = [](int k) {
    std::string digits = std::to_string(k);
    return std::string(250 - digits.size(), 'a' + k % 26) + digits;
  };
  const std::string longName(250, 'g');
  std::vector<std::string> relDirs = {""};  // relative path of each level, the root first
  for (int k = 1; k <= kLevels; ++k) relDirs.push_back(relDirs.back() + "/" + levelName(k));

  for (const std::string& root : {old_, neu}) {
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int k = 0; k <= kLevels; ++k) {
      WriteAt(dir, "f", "level " + std::to_string(k));
      WriteAt(dir, longName, "long name at level " + std::to_string(k));
      if (k == kLevels) break;
      ASSERT_EQ(mkdirat(dir, levelName(k + 1).c_str(), 0755), 0);
      int next = OpenDir(dir, levelName(k + 1));
      close(dir);
      dir = next;
    }
    close(dir);
  }

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu)});

  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A path reaches the system whole when it has fewer than PATH_MAX bytes.
  auto reachable = [](const std::string& path) { return path.size() < PATH_MAX; };
  long long files = 0, errors = 0, deleted = 0, total = 0;
  std::vector<std::pair<int, std::string>> mustBeGone, mustStay;  // level, name
  int unreached = 0;
  for (int k = 0; k <= kLevels; ++k) {
    std::string newDir = neu + relDirs[k], oldDir = old_ + relDirs[k];
    if (!reachable(newDir)) {
      if (unreached++ == 0) {
        ++errors;
        EXPECT_TRUE(HasLine(r.log, oracle::DirNotFound(newDir))) << "level " << k;
        EXPECT_TRUE(HasLine(r.out, oracle::DirNotFound(newDir))) << "level " << k;
      }
      mustStay.push_back({k, "f"});
      mustStay.push_back({k, longName});
      continue;
    }
    for (const std::string& name : {std::string("f"), longName}) {
      ++files;
      std::string walked = newDir + "/" + name, counterpart = oldDir + "/" + name;
      long long size = static_cast<long long>(
          (name == "f" ? "level " + std::to_string(k) : "long name at level " + std::to_string(k)).size());
      std::string line;
      if (!reachable(walked)) {
        line = oracle::WalkedUnopened(name, walked);
        ++errors;
        mustStay.push_back({k, name});
      } else if (!reachable(counterpart)) {
        line = oracle::CounterpartUnopened(counterpart);
        ++errors;
        mustStay.push_back({k, name});
      } else {
        line = oracle::Deleted(size, counterpart);
        ++deleted;
        total += size;
        mustBeGone.push_back({k, name});
      }
      EXPECT_TRUE(HasLine(r.log, line)) << "level " << k << ": " << line.substr(0, 60);
      EXPECT_TRUE(HasLine(r.out, line)) << "level " << k << ": " << line.substr(0, 60);
    }
  }
  // Each kind of line occurs, or the tree does not test what it is meant to.
  EXPECT_EQ(unreached, 1);
  EXPECT_GT(CountOf(r.log, "Nao trata (nao acede) "), 0u);
  EXPECT_GT(CountOf(r.log, "Nao trata (nao acede a) "), 0u);
  EXPECT_GT(deleted, 0);
  EXPECT_EQ(CountOf(r.log, "Directorio vazio eliminado "), 0u);
  EXPECT_TRUE(HasLine(r.log, oracle::Summary(files, kLevels, total, errors, 0, deleted))) << r.log.substr(r.log.size() - 200);

  // The param1 tree, read one step at a time: exactly the reachable identical copies are gone.
  auto levelHas = [&](int k, const std::string& name) {
    int dir = open(old_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 1; i <= k; ++i) {
      int next = OpenDir(dir, levelName(i));
      close(dir);
      dir = next;
    }
    bool there = ExistsAt(dir, name);
    close(dir);
    return there;
  };
  for (const auto& [k, name] : mustBeGone) EXPECT_FALSE(levelHas(k, name)) << "level " << k << " " << name.size();
  for (const auto& [k, name] : mustStay) EXPECT_TRUE(levelHas(k, name)) << "level " << k << " " << name.size();
}

// ---------------------------------------------------------------------------------------------

// Links in the walked tree are never entered, however they loop. A counterpart that is a link to a
// file reaches the file it names: the link itself is what a deletion removes, a read-only target
// keeps it. A param1 directory that is a link, out of the tree or into the param2 tree, is never
// followed: the files below it cannot be opened, and nothing behind it is touched.
TEST(HostileTest, LinksThatLoopOrLeaveTheTree) {
  TempTree tree;
  const std::string work = tree / "WORK", old_ = tree / "OLD", neu = tree / "NEW", out = tree / "OUT";
  for (const std::string& d : {work, old_, neu, out, neu + "/sub", neu + "/ext", neu + "/mirror", out + "/dir"}) {
    MakeDirs(d);
  }
  struct WalkedLink {
    std::string name, target;
  };
  const std::vector<WalkedLink> walkedLinks = {
      {"self", "self"},  {"ping", "pong"},      {"pong", "ping"}, {"up", ".."},
      {"outdir", out},   {"toold", old_},       {"sub/back", "../sub"}, {"dangling", "nowhere"},
  };
  std::vector<std::string> lines;
  for (const auto& [name, target] : walkedLinks) {
    ASSERT_EQ(symlink(target.c_str(), (neu + "/" + name).c_str()), 0) << name;
    if (name.find('/') == std::string::npos) WriteBytes(old_ + "/" + name, "never compared");
    std::string bare = name.substr(name.rfind('/') + 1);
    lines.push_back(oracle::WalkedUnopened(bare, neu + "/" + name));
  }
  // Counterparts that loop.
  for (const char* name : {"c_self", "c_ping", "c_pong"}) WriteBytes(neu + "/" + name, "walked");
  symlink("c_self", (old_ + "/c_self").c_str());
  symlink("c_pong", (old_ + "/c_ping").c_str());
  symlink("c_ping", (old_ + "/c_pong").c_str());
  for (const char* name : {"c_self", "c_ping", "c_pong"}) lines.push_back(oracle::CounterpartUnopened(old_ + "/" + name));
  // Counterparts that are links out of the tree.
  WriteBytes(neu + "/out", "outside bytes");
  WriteBytes(out + "/t", "outside bytes");
  symlink((out + "/t").c_str(), (old_ + "/out").c_str());
  lines.push_back(oracle::Deleted(13, old_ + "/out"));
  WriteBytes(neu + "/outro", "read-only target");
  WriteBytes(out + "/ro", "read-only target");
  chmod((out + "/ro").c_str(), 0444);
  symlink((out + "/ro").c_str(), (old_ + "/outro").c_str());
  lines.push_back(oracle::KeptEqual(16, neu + "/outro", old_ + "/outro"));
  WriteBytes(neu + "/outdiff", "abcdef");
  WriteBytes(out + "/d", "abcdeF");
  symlink((out + "/d").c_str(), (old_ + "/outdiff").c_str());
  lines.push_back(oracle::Differs(1, neu + "/outdiff", 6, 6));
  // A param1 directory that is a link out of the tree, and one that is a link into the param2 tree.
  WriteBytes(neu + "/ext/g", "through a link");
  WriteBytes(out + "/dir/g", "through a link");
  symlink((out + "/dir").c_str(), (old_ + "/ext").c_str());
  lines.push_back(oracle::CounterpartUnopened(old_ + "/ext/g"));
  WriteBytes(neu + "/mirror/h", "the same file");
  symlink((neu + "/mirror").c_str(), (old_ + "/mirror").c_str());
  lines.push_back(oracle::CounterpartUnopened(old_ + "/mirror/h"));

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu)});

  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& line : lines) {
    EXPECT_TRUE(HasLine(r.log, line)) << line;
    EXPECT_TRUE(HasLine(r.out, line)) << line;
  }
  // sub, ext and mirror are the only directories: no link was entered.
  const long long files = static_cast<long long>(walkedLinks.size()) + 3 + 3 + 2;
  EXPECT_TRUE(HasLine(r.log, oracle::Summary(files, 3, 13 + 16 + 6, 8 + 3 + 1 + 2, 1, 1))) << r.log;
  EXPECT_EQ(CountOf(r.log, "Directorio vazio eliminado "), 0u) << r.log;
  // The deleted link is gone and its target is not; everything else stays.
  EXPECT_FALSE(Exists(old_ + "/out"));
  EXPECT_EQ(ReadBytes(out + "/t"), "outside bytes");
  EXPECT_TRUE(Exists(old_ + "/outro"));
  EXPECT_EQ(ReadBytes(out + "/ro"), "read-only target");
  EXPECT_EQ(ReadBytes(out + "/d"), "abcdeF");
  EXPECT_EQ(ReadBytes(out + "/dir/g"), "through a link");
  EXPECT_TRUE(Exists(old_ + "/ext"));
  EXPECT_TRUE(Exists(out + "/dir"));
  EXPECT_EQ(ReadBytes(neu + "/mirror/h"), "the same file");
  EXPECT_TRUE(Exists(old_ + "/mirror"));
  for (const char* name : {"c_self", "c_ping", "c_pong", "self", "up", "outdir", "toold"}) {
    EXPECT_TRUE(Exists(old_ + "/" + std::string(name))) << name;
  }
  for (const auto& [name, target] : walkedLinks) EXPECT_TRUE(Exists(neu + "/" + name)) << name;
}

// ---------------------------------------------------------------------------------------------

// Makes a special file of the given kind at path: a FIFO, a listening socket's name, or a device
// node (root only, as the tests run in CI).
void MakeSpecial(const std::string& kind, const std::string& path) {
  if (kind == "fifo") {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  } else if (kind == "socket") {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
  } else if (kind == "null") {
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << path;
  } else if (kind == "zero") {
    // Endless zeros: a comparison that took it for a file would never end.
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0) << path;
  } else {
    ASSERT_EQ(mknod(path.c_str(), S_IFBLK | 0660, makedev(7, 0)), 0) << path;
  }
}

// FIFOs, sockets, character and block devices on either side or on both: the walked one cannot be
// opened, the counterpart one cannot be opened, and nothing is read from them or deleted.
TEST(HostileTest, SpecialFilesOnEitherSideAreNeverCompared) {
  TempTree tree;
  const std::string work = tree / "WORK", old_ = tree / "OLD", neu = tree / "NEW";
  for (const std::string& d : {work, old_, neu}) MakeDirs(d);
  const std::vector<std::string> kinds = {"fifo", "socket", "null", "zero", "block"};
  std::vector<std::string> lines;
  for (const std::string& k : kinds) {
    MakeSpecial(k, neu + "/w_" + k);
    WriteBytes(old_ + "/w_" + k, "");
    lines.push_back(oracle::WalkedUnopened("w_" + k, neu + "/w_" + k));
    WriteBytes(neu + "/c_" + k, "");
    MakeSpecial(k, old_ + "/c_" + k);
    lines.push_back(oracle::CounterpartUnopened(old_ + "/c_" + k));
    MakeSpecial(k, neu + "/b_" + k);
    MakeSpecial(k, old_ + "/b_" + k);
    lines.push_back(oracle::WalkedUnopened("b_" + k, neu + "/b_" + k));
  }

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu)});

  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& line : lines) {
    EXPECT_TRUE(HasLine(r.log, line)) << line;
    EXPECT_TRUE(HasLine(r.out, line)) << line;
  }
  const long long n = static_cast<long long>(lines.size());
  EXPECT_EQ(r.logLines().back(), oracle::Summary(n, 0, 0, n, 0, 0));
  EXPECT_EQ(r.out.find("=tb"), std::string::npos);
  for (const std::string& k : kinds) {
    for (const std::string& path : {neu + "/w_" + k, old_ + "/w_" + k, neu + "/c_" + k, old_ + "/c_" + k,
                                    neu + "/b_" + k, old_ + "/b_" + k}) {
      EXPECT_TRUE(Exists(path)) << path;
    }
  }
}

// ---------------------------------------------------------------------------------------------

void Truncate(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0) << path;
  close(fd);
}

void WriteByteAt(const std::string& path, long long offset, char byte) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1) << path;
  close(fd);
}

// Sparse files past 4 GiB, which take no room: an identical pair is deleted, a pair differing in
// one byte past 4 GiB gets the Dif line with that position, and sizes that differ by exactly 2^32
// are told apart. Counts, positions and the totals of the summary all pass 2^32, where a 32-bit
// size or counter would wrap. The console shows a progress figure every 10,000 blocks.
TEST(HostileTest, SparseFilesPastFourGiB) {
  oracle::ScratchDir base(oracle::LargeFileBase(0));
  const std::string work = base / "WORK", old_ = base / "OLD", neu = base / "NEW";
  for (const std::string& d : {work, old_, neu}) MakeDirs(d);
  const long long four = 1LL << 32;
  const long long size = four + 12345;
  const long long position = four + 7777;  // 1-based
  for (const std::string& root : {old_, neu}) {
    Truncate(root + "/same", size);
    Truncate(root + "/dif", size);
  }
  WriteByteAt(old_ + "/dif", position - 1, 'x');
  Truncate(neu + "/wrap", 1);
  Truncate(old_ + "/wrap", four + 1);
  Truncate(neu + "/wrap0", four);
  Truncate(old_ + "/wrap0", 0);

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu)});

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string progress;
  for (long long k = 1; k <= (size + 30719) / 30720 / 10000; ++k) progress += std::to_string(k) + " ";
  std::vector<std::string> expectLog, expectOut;
  long long files = 0, errors = 0, total = 0, diff = 0;
  for (const std::string& name : ListingOrder(neu)) {
    ++files;
    std::string line;
    bool compared = name == "same" || name == "dif";
    if (name == "same") {
      line = oracle::Deleted(size, old_ + "/same");
    } else if (name == "dif") {
      line = oracle::Differs(1, neu + "/dif", position, size);
      ++errors;
      ++diff;
    } else if (name == "wrap") {
      line = oracle::Sizes(1, neu + "/wrap", four + 1, old_ + "/wrap");
      ++errors;
    } else {
      line = oracle::Sizes(four, neu + "/wrap0", 0, old_ + "/wrap0");
      ++errors;
    }
    expectLog.push_back(line);
    if (compared) {
      total += size;
      expectOut.push_back(progress);
    }
    expectOut.push_back(line);
    if (compared) expectOut.push_back(oracle::Stats(size, total, files, 0, errors, diff));
  }
  std::vector<std::string> log = r.logLines();
  ASSERT_EQ(log.size(), 7u) << r.log;
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 5), expectLog);
  EXPECT_EQ(log[6], oracle::Summary(4, 0, 2 * size, 3, 1, 1));
  std::vector<std::string> out = r.outLines();
  ASSERT_EQ(out.size(), 1 + expectOut.size()) << r.out;
  EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), expectOut);
  EXPECT_FALSE(Exists(old_ + "/same"));
  for (const char* name : {"dif", "wrap", "wrap0"}) EXPECT_TRUE(Exists(old_ + "/" + std::string(name))) << name;
}

}  // namespace
