// The second tree is only ever read, whatever lies between the two trees: links, bind mounts and
// FUSE mirrors inside or around the first tree, and answers whose trees overlap. Each fixture is
// swept by the built program; the second tree must then be byte for byte what it was (diff -r
// against a copy taken before the run, links not followed), and its control pair, an identical
// file of the first tree outside the second, must still be deleted. Two fixtures have no such
// file: where the first tree lies inside the second, or is a mirror of all of it, every file of
// the first tree is one of the second.
//
// The mounts need root and FUSE (bindfs, which scripts/test.sh installs); a machine that refuses
// them fails these tests with the refusal rather than passing them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "oracle.h"

namespace {

// Runs a shell command; a failure stops the test with what the command said.
::testing::AssertionResult Sh(const std::string& command) {
  std::string out = oracle::Shell("{ " + command + " ; } 2>&1; echo \"exit=$?\"");
  if (out.size() >= 7 && out.compare(out.size() - 7, 7, "exit=0\n") == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "this test needs root, bind mounts and FUSE (bindfs): `" << command
                                       << "` said:\n"
                                       << out;
}

// Mount points made by a fixture, undone (innermost first) before the tree is removed.
class Mounts {
 public:
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
      oracle::Shell("umount " + oracle::Quoted(*it) + " 2>/dev/null || fusermount -u " + oracle::Quoted(*it) +
                    " 2>/dev/null || umount -l " + oracle::Quoted(*it) + " 2>/dev/null");
    }
  }
  ::testing::AssertionResult Bind(const std::string& from, const std::string& at) {
    auto r = Sh("mount --bind " + oracle::Quoted(from) + " " + oracle::Quoted(at));
    if (r) points_.push_back(at);
    return r;
  }
  ::testing::AssertionResult Overlay(const std::string& lower, const std::string& upper, const std::string& at) {
    const std::string work = at + ".work";
    MakeDirs(work);
    MakeDirs(at);
    auto r = Sh("mount -t overlay overlay -o " +
                oracle::Quoted("lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work) + " " +
                oracle::Quoted(at));
    if (r) points_.push_back(at);
    return r;
  }
  // A fresh NTFS file system of its own, in an image file, mounted at at through ntfs-3g.
  ::testing::AssertionResult Ntfs(const std::string& image, const std::string& at) {
    MakeDirs(at);
    auto r = Sh("truncate -s 16M " + oracle::Quoted(image) + " && mkntfs -Q -F -f " + oracle::Quoted(image) +
                " >/dev/null && ntfs-3g " + oracle::Quoted(image) + " " + oracle::Quoted(at));
    if (r) points_.push_back(at);
    return r;
  }
  // The bench's FUSE share of from at at, with no delay and the further slowfs options given.
  ::testing::AssertionResult Share(const std::string& from, const std::string& at, const std::string& options) {
    auto r = Sh(std::string(SLOWFS) + " -o " + oracle::Quoted("delay=0," + options) + " " + oracle::Quoted(from) +
                " " + oracle::Quoted(at));
    if (r) points_.push_back(at);
    return r;
  }
  ::testing::AssertionResult Mirror(const std::string& from, const std::string& at) {
    auto r = Sh("bindfs " + oracle::Quoted(from) + " " + oracle::Quoted(at));
    if (r) points_.push_back(at);
    return r;
  }
  // An overlay made through the new mount interface, its lower layer given with lowerdir+=, which
  // the mount table then shows as written.
  ::testing::AssertionResult OverlayAddedLayer(const std::string& lower, const std::string& upper,
                                               const std::string& at) {
    const std::string work = at + ".work";
    MakeDirs(work);
    MakeDirs(at);
    constexpr unsigned setString = 1, create = 6, emptyPath = 4;  // FSCONFIG_*, MOVE_MOUNT_F_*
    const int fs = static_cast<int>(syscall(SYS_fsopen, "overlay", 0));
    if (fs < 0) return ::testing::AssertionFailure() << "fsopen: " << std::strerror(errno);
    bool made = true;
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"lowerdir+", lower}, {"upperdir", upper},
                                     {"workdir", work}}) {
      made = made && syscall(SYS_fsconfig, fs, setString, key, value.c_str(), 0) == 0;
    }
    made = made && syscall(SYS_fsconfig, fs, create, nullptr, nullptr, 0) == 0;
    const int mounted = made ? static_cast<int>(syscall(SYS_fsmount, fs, 0, 0)) : -1;
    made = mounted >= 0 && syscall(SYS_move_mount, mounted, "", AT_FDCWD, at.c_str(), emptyPath) == 0;
    const int error = errno;
    close(fs);
    if (mounted >= 0) close(mounted);
    if (!made) return ::testing::AssertionFailure() << "the new mount interface: " << std::strerror(error);
    points_.push_back(at);
    return ::testing::AssertionSuccess();
  }

 private:
  std::vector<std::string> points_;
};

struct Fixture {
  // The two answers; every run starts in the directory w beside the trees.
  void Answer(const std::string& first, const std::string& second) { param1 = first, param2 = second; }
  std::string param1, param2, start;
  std::vector<std::string> lines;    // lines the log must hold
  std::vector<std::string> deleted;  // control counterparts that must be gone
  std::vector<std::string> kept;     // first-tree files that must stay
};

struct Case {
  const char* name;
  // Builds the trees below root (mounting what it needs) and says what the run must give.
  std::function<::testing::AssertionResult(const std::string& root, Mounts& mounts, Fixture& f)> build;
};

void Write(const std::string& path, const std::string& bytes) {
  MakeDirs(path.substr(0, path.rfind('/')));
  WriteBytes(path, bytes);
}

// The control pair: old/c identical to new/c, in the root of each tree.
void Control(const std::string& old_, const std::string& neu, Fixture& f) {
  Write(neu + "/c", "control");
  Write(old_ + "/c", "control");
  f.lines.push_back(oracle::Deleted(7, old_ + "/c"));
  f.deleted.push_back(old_ + "/c");
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"a link in the first tree to a directory of the second",
       [](const std::string& t, Mounts&, Fixture& f) {
         const std::string old_ = t + "/old", neu = t + "/new";
         Write(neu + "/a/f", "same");
         Write(neu + "/b/f", "same");
         MakeDirs(old_);
         symlink("../new/b", (old_ + "/a").c_str());
         Control(old_, neu, f);
         f.Answer(old_, neu);
         f.lines.push_back(oracle::CounterpartUnopened(old_ + "/a/f"));
         return ::testing::AssertionSuccess();
       }},
      {"the first root answered through a link",
       [](const std::string& t, Mounts&, Fixture& f) {
         const std::string old_ = t + "/old", neu = t + "/new";
         Write(neu + "/f", "same");
         Write(t + "/elsewhere/f", "same");
         MakeDirs(old_);
         symlink("../elsewhere", (old_ + "/sub").c_str());
         Write(neu + "/sub/f", "same");
         Control(old_, neu, f);
         symlink("old", (t + "/answer").c_str());
         f.Answer(t + "/answer", neu);
         f.lines.push_back(oracle::CounterpartUnopened(old_ + "/sub/f"));
         f.lines.push_back(oracle::CounterpartUnopened(old_ + "/f"));
         f.kept.push_back(t + "/elsewhere/f");
         return ::testing::AssertionSuccess();
       }},
      {"a bind mount in the first tree onto a directory of the second",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string old_ = t + "/old", neu = t + "/new";
         Write(neu + "/a/f", "same");
         Write(neu + "/b/f", "same");
         MakeDirs(old_ + "/a");
         Control(old_, neu, f);
         f.Answer(old_, neu);
         f.lines.push_back(oracle::KeptEqual(4, neu + "/a/f", old_ + "/a/f"));
         return m.Bind(neu + "/b", old_ + "/a");
       }},
      {"the first tree a FUSE mirror of the second",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string mirror = t + "/mirror", neu = t + "/new";
         Write(neu + "/f", "one");
         Write(neu + "/sub/g", "two");
         MakeDirs(neu + "/sub/empty");
         Write(neu + "/sub/h", "three");
         MakeDirs(mirror);
         f.Answer(mirror, neu);
         f.lines.push_back(oracle::KeptEqual(3, neu + "/f", mirror + "/f"));
         f.lines.push_back(oracle::KeptEqual(3, neu + "/sub/g", mirror + "/sub/g"));
         return m.Mirror(neu, mirror);
       }},
      {"a FUSE mirror whose one directory is the second tree's own",
       [](const std::string& t, Mounts& m, Fixture& f) {
         // The mirror shows src, in which a is a bind mount of the second tree's a: the mirror's
         // a/f is new/a/f under other device numbers, its b/c a distinct copy.
         const std::string src = t + "/src", mirror = t + "/mirror", neu = t + "/new";
         Write(neu + "/a/f", "same");
         Write(neu + "/b/c", "control");
         MakeDirs(src + "/a");
         Write(src + "/b/c", "control");
         MakeDirs(mirror);
         f.Answer(mirror, neu);
         f.lines.push_back(oracle::KeptEqual(4, neu + "/a/f", mirror + "/a/f"));
         f.lines.push_back(oracle::Deleted(7, mirror + "/b/c"));
         f.deleted.push_back(src + "/b/c");
         if (auto r = m.Bind(neu + "/a", src + "/a"); !r) return r;
         return m.Mirror(src, mirror);
       }},
      {"the first tree inside the second",
       [](const std::string& t, Mounts&, Fixture& f) {
         const std::string neu = t + "/new", old_ = neu + "/old";
         Write(neu + "/x", "same");
         Write(old_ + "/x", "same");
         MakeDirs(neu + "/e");
         MakeDirs(old_ + "/e");
         Write(neu + "/y", "after e");
         f.Answer(old_, neu);
         f.lines.push_back(oracle::KeptEqual(4, neu + "/x", old_ + "/x"));
         return ::testing::AssertionSuccess();
       }},
      {"the second tree inside the first",
       [](const std::string& t, Mounts&, Fixture& f) {
         const std::string old_ = t + "/old", neu = old_ + "/new";
         Write(neu + "/new/y", "second's own");
         Write(neu + "/y", "second's own");
         MakeDirs(neu + "/e");
         MakeDirs(neu + "/new/e");
         Write(neu + "/new/z", "after e");
         Control(old_, neu, f);
         f.Answer(old_, neu);
         f.lines.push_back(oracle::KeptEqual(12, neu + "/new/y", old_ + "/new/y"));
         return ::testing::AssertionSuccess();
       }},
      // An overlay's merged view M shows its upper layer U over its lower L. With the second tree
      // M/s, the first tree's s/g (one of the layers' s/g) is the source of the second tree's g.
      {"the second tree an overlay, the first its lower layer",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string lower = t + "/lower", upper = t + "/upper", merged = t + "/merged";
         Write(lower + "/s/s/g", "same");
         Write(lower + "/s/g", "same");
         Write(lower + "/s/c", "control");
         Write(lower + "/c", "control");  // shown at M/c, outside the second tree
         MakeDirs(upper);
         f.Answer(lower, merged + "/s");
         f.lines.push_back(oracle::KeptEqual(4, merged + "/s/s/g", lower + "/s/g"));
         f.lines.push_back(oracle::Deleted(7, lower + "/c"));
         f.deleted.push_back(lower + "/c");
         return m.Overlay(lower, upper, merged);
       }},
      {"the second tree an overlay, the first its upper layer",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string lower = t + "/lower", upper = t + "/upper", merged = t + "/merged";
         Write(upper + "/s/s/g", "same");
         Write(upper + "/s/g", "same");
         Write(upper + "/s/c", "control");
         Write(upper + "/c", "control");
         Write(lower + "/s/h", "from below");
         f.Answer(upper, merged + "/s");
         f.lines.push_back(oracle::KeptEqual(4, merged + "/s/s/g", upper + "/s/g"));
         f.lines.push_back(oracle::Deleted(7, upper + "/c"));
         f.deleted.push_back(upper + "/c");
         return m.Overlay(lower, upper, merged);
       }},
      {"the first tree an overlay whose upper layer holds the second",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string lower = t + "/lower", upper = t + "/upper", merged = t + "/merged";
         Write(upper + "/s/s/g", "same");
         Write(upper + "/s/g", "same");  // M/s/g, the counterpart of the second tree's s/g
         Write(upper + "/s/c", "control");
         Write(lower + "/c", "control");  // M/c, from the lower layer only
         f.Answer(merged, upper + "/s");
         f.lines.push_back(oracle::KeptEqual(4, upper + "/s/s/g", merged + "/s/g"));
         f.lines.push_back(oracle::Deleted(7, merged + "/c"));
         f.deleted.push_back(merged + "/c");
         return m.Overlay(lower, upper, merged);
       }},
      {"the first tree a FUSE mirror of a directory holding the second",
       [](const std::string& t, Mounts& m, Fixture& f) {
         // The mirror shows src, whose new is the second tree: the mirror's new/f is the second
         // tree's f, the pair of its new/f; the mirror's c is src's own.
         const std::string src = t + "/src", neu = src + "/new", mirror = t + "/mirror";
         Write(neu + "/f", "same");
         Write(neu + "/new/f", "same");
         Write(neu + "/c", "control");
         Write(src + "/c", "control");
         MakeDirs(mirror);
         f.Answer(mirror, neu);
         f.lines.push_back(oracle::KeptEqual(4, neu + "/new/f", mirror + "/new/f"));
         f.lines.push_back(oracle::Deleted(7, mirror + "/c"));
         f.deleted.push_back(src + "/c");
         return m.Mirror(src, mirror);
       }},
      {"the second tree a FUSE mirror of a directory of the first",
       [](const std::string& t, Mounts& m, Fixture& f) {
         // The second tree shows the first's sub: the first's sub/g is the second tree's g.
         const std::string old_ = t + "/old", mirror = t + "/mirror";
         Write(old_ + "/sub/sub/g", "same");
         Write(old_ + "/sub/g", "same");
         Write(old_ + "/sub/c", "control");
         Write(old_ + "/c", "control");
         MakeDirs(mirror);
         f.Answer(old_, mirror);
         f.lines.push_back(oracle::KeptEqual(4, mirror + "/sub/g", old_ + "/sub/g"));
         f.lines.push_back(oracle::Deleted(7, old_ + "/c"));
         f.deleted.push_back(old_ + "/c");
         return m.Mirror(old_ + "/sub", mirror);
       }},
      // NTFS finds an entry by its 8.3 short name too: the second tree's LONGFI~1.TXT would
      // otherwise be paired with the first tree's longfilename.txt, whose short name it is.
      {"a first tree on NTFS whose entries also have 8.3 short names",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string old_ = t + "/old", neu = t + "/new";
         if (auto r = m.Ntfs(t + "/ntfs.img", old_); !r) return r;
         Write(old_ + "/longfilename.txt", "same");
         Write(old_ + "/longdirname/x", "same x");
         if (auto r = Sh("setfattr -n system.ntfs_dos_name -v LONGFI~1.TXT " + oracle::Quoted(old_ + "/longfilename.txt") +
                         " && setfattr -n system.ntfs_dos_name -v LONGDI~1 " + oracle::Quoted(old_ + "/longdirname"));
             !r) {
           return r;
         }
         Write(neu + "/LONGFI~1.TXT", "same");
         Write(neu + "/LONGDI~1/x", "same x");
         Control(old_, neu, f);
         f.Answer(old_, neu);
         f.lines.push_back(oracle::CounterpartUnopened(old_ + "/LONGFI~1.TXT"));
         f.lines.push_back(oracle::CounterpartUnopened(old_ + "/LONGDI~1/x"));
         f.kept.push_back(old_ + "/longfilename.txt");
         f.kept.push_back(old_ + "/longdirname/x");
         return ::testing::AssertionSuccess();
       }},
      // Names of 244 to 246 bytes, nearly all of a three-byte character: moved aside, they are cut
      // to 255 bytes with the aside name's start, and for any length of the process number one of
      // them would be cut inside a character, which NTFS refuses; they are cut where one ends.
      {"a first tree on NTFS whose long names are not ASCII",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string old_ = t + "/old", neu = t + "/new";
         if (auto r = m.Ntfs(t + "/ntfs.img", old_); !r) return r;
         std::string day;
         for (int i = 0; i < 81; ++i) day += "\xE6\x97\xA5";  // 日, 243 bytes
         for (const std::string& name : {day + "\xE6\x97\xA5", "a" + day, "ab" + day}) {
           Write(old_ + "/" + name, "same");
           Write(neu + "/" + name, "same");
           f.lines.push_back(oracle::Deleted(4, old_ + "/" + name));
           f.deleted.push_back(old_ + "/" + name);
         }
         Control(old_, neu, f);
         f.Answer(old_, neu);
         return ::testing::AssertionSuccess();
       }},
      // A directory of an overlay's lower layer cannot be moved (the overlay refuses with EXDEV):
      // emptied, it is removed where it is.
      {"a first tree on an overlay has its emptied directories removed",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string lower = t + "/lower", upper = t + "/upper", merged = t + "/merged", neu = t + "/new";
         Write(lower + "/d/f", "same");
         Write(neu + "/d/f", "same");
         MakeDirs(upper);
         f.Answer(merged, neu);
         f.lines.push_back(oracle::Deleted(4, merged + "/d/f"));
         f.lines.push_back("Directorio vazio eliminado " + merged + "/d");
         f.deleted.push_back(merged + "/d");
         if (auto r = m.Overlay(lower, upper, merged); !r) return r;
         Control(merged, neu, f);
         return ::testing::AssertionSuccess();
       }},
      // Where a mount's sources cannot be told, any place may be the second tree's: nothing at all
      // is deleted, the control pair included, whose place is one of them.
      {"the first tree a FUSE mirror whose source holds a blank, of a directory holding the second",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string src = t + "/My Files", neu = src + "/new", mirror = t + "/mirror";
         Write(neu + "/f", "same");
         Write(neu + "/new/f", "same");
         Write(neu + "/c", "control");
         Write(src + "/c", "control");
         MakeDirs(mirror);
         f.Answer(mirror, neu);
         f.lines.push_back(oracle::KeptEqual(4, neu + "/new/f", mirror + "/new/f"));
         f.lines.push_back(oracle::KeptEqual(7, neu + "/c", mirror + "/c"));
         f.kept.push_back(src + "/c");
         return m.Mirror(src, mirror);
       }},
      {"the second tree a FUSE mirror of a first-tree directory whose name holds a comma and a blank",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string old_ = t + "/old", sub = old_ + "/a, b", mirror = t + "/mirror";
         Write(sub + "/a, b/g", "same");
         Write(sub + "/g", "same");
         Write(sub + "/c", "control");
         Write(old_ + "/c", "control");
         MakeDirs(mirror);
         f.Answer(old_, mirror);
         f.lines.push_back(oracle::KeptEqual(4, mirror + "/a, b/g", old_ + "/a, b/g"));
         f.lines.push_back(oracle::KeptEqual(7, mirror + "/c", old_ + "/c"));
         f.kept.push_back(old_ + "/c");
         return m.Mirror(sub, mirror);
       }},
      {"the first tree a FUSE mirror whose source was renamed after the mount",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string src = t + "/src", moved = t + "/moved", mirror = t + "/mirror";
         Write(src + "/new/f", "same");
         Write(src + "/new/new/f", "same");
         Write(src + "/c", "control");
         Write(src + "/new/c", "control");
         MakeDirs(mirror);
         f.Answer(mirror, moved + "/new");
         f.lines.push_back(oracle::KeptEqual(4, moved + "/new/new/f", mirror + "/new/f"));
         f.lines.push_back(oracle::KeptEqual(7, moved + "/new/c", mirror + "/c"));
         f.kept.push_back(moved + "/c");
         if (auto r = m.Mirror(src, mirror); !r) return r;
         return Sh("mv " + oracle::Quoted(src) + " " + oracle::Quoted(moved));
       }},
      {"the second tree an overlay whose lower layer was renamed after the mount, the first that layer",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string lower = t + "/lower", moved = t + "/moved", upper = t + "/upper", merged = t + "/merged";
         Write(lower + "/s/s/g", "same");
         Write(lower + "/s/g", "same");
         Write(lower + "/s/c", "control");
         Write(lower + "/c", "control");
         MakeDirs(upper);
         f.Answer(moved, merged + "/s");
         f.lines.push_back(oracle::KeptEqual(4, merged + "/s/s/g", moved + "/s/g"));
         f.lines.push_back(oracle::KeptEqual(7, merged + "/s/c", moved + "/c"));
         f.kept.push_back(moved + "/c");
         if (auto r = m.Overlay(lower, upper, merged); !r) return r;
         return Sh("mv " + oracle::Quoted(lower) + " " + oracle::Quoted(moved));
       }},
      {"the second tree an overlay whose lower layer, given raw, holds a backslash, the first that layer",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string lower = t + "/low\\er, x", upper = t + "/upper", merged = t + "/merged";
         Write(lower + "/s/s/g", "same");
         Write(lower + "/s/g", "same");
         Write(lower + "/s/c", "control");
         Write(lower + "/c", "control");  // shown at M/c, outside the second tree
         MakeDirs(upper);
         f.Answer(lower, merged + "/s");
         f.lines.push_back(oracle::KeptEqual(4, merged + "/s/s/g", lower + "/s/g"));
         f.lines.push_back(oracle::Deleted(7, lower + "/c"));
         f.deleted.push_back(lower + "/c");
         return m.OverlayAddedLayer(lower, upper, merged);
       }},
      {"the second tree holding a mount of a first-tree directory",
       [](const std::string& t, Mounts& m, Fixture& f) {
         const std::string old_ = t + "/old", neu = t + "/new";
         Write(old_ + "/sub/f", "same");
         Write(neu + "/sub/f", "same");
         MakeDirs(neu + "/m");
         Control(old_, neu, f);
         f.Answer(old_, neu);
         f.lines.push_back(oracle::KeptEqual(4, neu + "/sub/f", old_ + "/sub/f"));
         return m.Bind(old_ + "/sub", neu + "/m");
       }},
  };
  return cases;
}

// One test per fixture, each selectable on its own (--gtest_filter='*/*bind_mount*'), so that one
// failure does not hide the others.
class SecondTreeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(SecondTreeTest, NothingOfTheSecondTreeChangesAndTheControlPairIsDeleted) {
  ASSERT_EQ(geteuid(), 0u) << "this test needs root for its mounts";
  const Case& c = Cases()[GetParam()];
  TempTree tree;
  Fixture f;
  Mounts mounts;
  f.start = tree / "w";
  ASSERT_TRUE(c.build(tree.root(), mounts, f));
  MakeDirs(f.start);
  const std::string before = tree / "second-before";
  ASSERT_TRUE(Sh("cp -a " + oracle::Quoted(f.param2) + " " + oracle::Quoted(before)));

  RunOutcome r = RunTool({.startDir = f.start, .answers = Answers(f.param1, f.param2)});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const std::string& line : f.lines) EXPECT_TRUE(HasLine(r.logLines(), line)) << line << "\n" << r.log;
  for (const std::string& path : f.deleted) EXPECT_FALSE(Exists(path)) << path << "\n" << r.log;
  for (const std::string& path : f.kept) EXPECT_TRUE(Exists(path)) << path;
  // diff -r lists every name, hidden ones too: a file left aside would show.
  EXPECT_EQ(oracle::Shell("diff -r --no-dereference " + oracle::Quoted(before) + " " + oracle::Quoted(f.param2) +
                          " 2>&1"),
            "")
      << r.log;
}

// The test's name is the fixture's, in letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  for (const char c : std::string(Cases()[info.param].name)) {
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SecondTreeTest, ::testing::Range(size_t{0}, Cases().size()), CaseName);

// A second-tree directory on a FUSE file system whose listing gives a few entries and then fails
// (EIO, as a share's server may answer): the directory is reported as one that cannot be entered
// and counted as an error; the files the listing gave are paired like any other, the ones it did
// not give are never touched, the log names exactly the deletions made, and the rest of the run
// goes on.
TEST(SecondTreeListing, AListingThatFailsPartWayIsReported) {
  ASSERT_EQ(geteuid(), 0u) << "this test needs root for its mount";
  TempTree tree;
  Mounts mounts;
  const std::string source = tree / "source", neu = tree / "NEW", old = tree / "OLD", start = tree / "w";
  for (const std::string& dir : {neu, start, source + "/broken", old + "/broken"}) MakeDirs(dir);
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "/broken/f" + std::to_string(i);
    WriteBytes(source + name, "same " + name);
    WriteBytes(old + name, "same " + name);
  }
  WriteBytes(source + "/control", "control");
  WriteBytes(old + "/control", "control");
  const std::string before = tree / "source-before";
  ASSERT_TRUE(Sh("cp -a " + oracle::Quoted(source) + " " + oracle::Quoted(before)));
  ASSERT_TRUE(mounts.Share(source, neu, "fail_listing=broken"));
  ASSERT_NE(system(("ls " + oracle::Quoted(neu + "/broken") + " >/dev/null 2>&1").c_str()), 0)
      << "the share lists the directory in full";

  RunOutcome r = RunTool({.startDir = start, .answers = Answers(old, neu)});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.logLines(), "***???*** Nao encontra o directorio " + neu + "/broken")) << r.log;
  int kept = 0;
  for (int i = 1; i <= 6; ++i) {
    const std::string path = old + "/broken/f" + std::to_string(i);
    kept += Exists(path);
    EXPECT_NE(Exists(path), HasLine(r.logLines(), "         15 Ficheiro igual eliminado " + path)) << path << "\n" << r.log;
  }
  EXPECT_GE(kept, 3) << r.log;
  EXPECT_FALSE(Exists(old + "/control")) << r.log;
  EXPECT_NE(r.logLines().back().find("Erros: Ficheiros ou directorios: 1 "), std::string::npos) << r.log;
  EXPECT_EQ(oracle::Shell("diff -r --no-dereference " + oracle::Quoted(before) + " " + oracle::Quoted(source) +
                          " 2>&1"),
            "");
}

}  // namespace
