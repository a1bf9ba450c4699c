// Permissions, as an unprivileged user: the tests run as root, which reads, enters and deletes
// everything, so every run here drops to kNobody (RunSpec.unprivileged). What that user cannot
// read, enter, list or delete is reported or left alone, and never deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fault_support.h"
#include "harness.h"

namespace {

constexpr uid_t kSomeoneElse = 1000;

bool Mentions(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

class PermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(work);
    MakeDirs(old_);
    MakeDirs(neu);
  }
  void Pair(const std::string& rel, const std::string& bytes) { WritePair(old_, neu, rel, bytes); }
  RunOutcome RunAsNobody(const std::string& p1, const std::string& p2) {
    return RunTool({.startDir = work, .answers = Answers(p1, p2), .unprivileged = true});
  }

  TempTree tree;
  TempTree copy;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
};

TEST_F(PermissionTest, WhatTheUserCannotReadEnterListOrDeleteStays) {
  Pair("unreadable_walked", "walked file without read permission");
  Pair("unreadable_counterpart", "counterpart without read permission");
  Pair("closed_in_2/inside", "in a walked directory that cannot be entered");
  Pair("closed_in_1/inside", "in a counterpart directory that cannot be entered");
  Pair("unlisted_in_2/inside", "in a walked directory that cannot be listed");
  Pair("unlisted_in_1/inside", "in a counterpart directory that cannot be listed");
  Pair("sticky/mine", "the user's own file in a sticky directory");
  Pair("sticky/roots", "root's file, writable by all, in a sticky directory");
  Pair("sticky/another", "another user's file, writable by all, in a sticky directory");
  Pair("not_writable", "root's file that the user may not write");
  ChownTree(tree.root(), kNobody, kNobody);
  chmod((neu + "/unreadable_walked").c_str(), 0);
  chmod((old_ + "/unreadable_counterpart").c_str(), 0);
  chmod((neu + "/closed_in_2").c_str(), 0600);
  chmod((old_ + "/closed_in_1").c_str(), 0600);
  // Enterable (x) but not listable (r off): the walk reports it as a directory it cannot enter; a
  // counterpart in such a directory opens by its path, and the directory, emptied, is removed (its
  // parent is writable).
  chmod((neu + "/unlisted_in_2").c_str(), 0300);
  chmod((old_ + "/unlisted_in_1").c_str(), 0300);
  // A sticky directory that everyone may write, as /tmp: only a file's owner (or the directory's)
  // may delete it there.
  chown((old_ + "/sticky").c_str(), 0, 0);
  chmod((old_ + "/sticky").c_str(), 01777);
  chown((old_ + "/sticky/roots").c_str(), 0, 0);
  chmod((old_ + "/sticky/roots").c_str(), 0666);
  chown((old_ + "/sticky/another").c_str(), kSomeoneElse, kSomeoneElse);
  chmod((old_ + "/sticky/another").c_str(), 0666);
  chown((old_ + "/not_writable").c_str(), 0, 0);
  chmod((old_ + "/not_writable").c_str(), 0644);
  std::map<std::string, Entry> before1 = Snapshot(old_), before2 = Snapshot(neu);
  CopyTree(old_, copy / "OLD");

  RunOutcome r = RunAsNobody(old_, neu);

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> log = r.logLines();
  auto equal = [&](const std::string& rel) {
    size_t size = ReadBytes(copy / "OLD" + "/" + rel).size();
    std::string count = std::to_string(size);
    return std::string(11 - count.size(), ' ') + count + " Ficheiros iguais " + neu + "/" + rel + " " + old_ + "/" + rel;
  };
  auto deleted = [&](const std::string& rel) {
    std::string count = std::to_string(ReadBytes(copy / "OLD" + "/" + rel).size());
    return std::string(11 - count.size(), ' ') + count + " Ficheiro igual eliminado " + old_ + "/" + rel;
  };
  EXPECT_TRUE(HasLine(log, "***???*** Nao trata (nao acede) unreadable_walked*" + neu + "/unreadable_walked")) << r.log;
  EXPECT_TRUE(HasLine(log, "***???*** Nao trata (nao acede a) " + old_ + "/unreadable_counterpart"));
  EXPECT_TRUE(HasLine(log, "***???*** Nao encontra o directorio " + neu + "/closed_in_2"));
  EXPECT_TRUE(HasLine(log, "***???*** Nao trata (nao acede a) " + old_ + "/closed_in_1/inside"));
  EXPECT_TRUE(HasLine(log, "***???*** Nao encontra o directorio " + neu + "/unlisted_in_2"));
  EXPECT_TRUE(HasLine(log, deleted("unlisted_in_1/inside")));
  EXPECT_TRUE(HasLine(log, "Directorio vazio eliminado " + old_ + "/unlisted_in_1"));
  EXPECT_TRUE(HasLine(log, deleted("sticky/mine")));
  EXPECT_TRUE(HasLine(log, equal("sticky/roots")));
  EXPECT_TRUE(HasLine(log, equal("sticky/another")));
  EXPECT_TRUE(HasLine(log, equal("not_writable")));
  EXPECT_NE(log.back().find("Vistos: Ficheiros: 8   Directorios: 5 "), std::string::npos) << log.back();
  EXPECT_NE(log.back().find(" Erros: Ficheiros ou directorios: 5 Bytes: 0 Ficheiros eliminados: 2"),
            std::string::npos)
      << log.back();

  Judgement j = JudgeRun(before1, copy / "OLD", old_, before2, neu, r);
  EXPECT_TRUE(j.problems.empty()) << ::testing::PrintToString(j.problems);
  EXPECT_EQ(j.deletedFiles, 2);
  for (const char* kept : {"unreadable_counterpart", "closed_in_1/inside", "unlisted_in_2/inside", "sticky/roots",
                           "sticky/another", "not_writable", "closed_in_2/inside"}) {
    struct stat st;
    EXPECT_EQ(lstat((old_ + "/" + kept).c_str(), &st), 0) << kept;
  }
}

// The roots themselves: one that cannot be entered is rejected before anything is done; one that
// can be entered but not listed gives an empty sweep.
TEST_F(PermissionTest, RootsTheUserCannotEnterOrList) {
  struct Case {
    std::string name;
    std::string root;  // the root whose permission changes
    mode_t mode;
    int exitCode;
    std::string lastLine;
  };
  const std::vector<Case> cases = {
      {"first root not enterable", old_, 0600, 2, "Directorio inv\xC3\xA1lido (Param1) : " + old_},
      {"second root not enterable", neu, 0600, 3, "Directorio inv\xC3\xA1lido (Param2) : " + neu},
      {"second root not listable", neu, 0300, 0,
       "Vistos: Ficheiros: 0   Directorios: 0   Total bytes: 0        Erros: Ficheiros ou directorios: 1 Bytes: 0 "
       "Ficheiros eliminados: 0"},
  };
  Pair("f", "stays whatever happens");
  ChownTree(tree.root(), kNobody, kNobody);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chmod(c.root.c_str(), c.mode);
    RunOutcome r = RunAsNobody(old_, neu);
    chmod(c.root.c_str(), 0755);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    ASSERT_FALSE(r.logLines().empty());
    EXPECT_EQ(r.logLines().back(), c.lastLine) << r.log;
    EXPECT_TRUE(Exists(old_ + "/f"));
  }
}

// An empty first-tree directory whose twin exists but cannot be opened by the user (mode 000, or
// search without read) is removed like any emptied directory: its twin's presence is what counts.
// In each of x and y, a file listed after the twin makes the twin's counterpart the candidate.
TEST_F(PermissionTest, AnEmptiedDirectoryGoesWhenItsTwinIsThereButCannotBeOpened) {
  const std::vector<std::pair<std::string, mode_t>> twins = {{"x", 0}, {"y", 0100}};
  for (const auto& [dir, mode] : twins) {
    MakeDirs(neu + "/" + dir + "/twin");
    MakeDirs(old_ + "/" + dir + "/twin");
    for (int i = 0; i < 64; ++i) {
      Pair(dir + "/f" + std::to_string(i), "a pair");
      const std::vector<std::string> order = ListingOrder(neu + "/" + dir);
      if (order.back() != "twin") break;
    }
  }
  ChownTree(tree.root(), kNobody, kNobody);
  for (const auto& [dir, mode] : twins) chmod((neu + "/" + dir + "/twin").c_str(), mode);
  RunOutcome r = RunAsNobody(old_, neu);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const auto& [dir, mode] : twins) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(Exists(old_ + "/" + dir + "/twin")) << r.log;
    EXPECT_TRUE(Mentions(r.log, "Directorio vazio eliminado " + old_ + "/" + dir + "/twin")) << r.log;
    EXPECT_TRUE(Exists(neu + "/" + dir + "/twin"));
    chmod((neu + "/" + dir + "/twin").c_str(), 0755);
  }
}

}  // namespace
