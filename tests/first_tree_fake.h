#pragma once
// The first tree in memory, for the protocol's own tests: every primitive of first_tree/backend.h
// over trees a test plants, with no file system below them, linked in place of the system's back
// end. A test can give any call of any primitive another outcome (Script), and reads back every
// call made, in order, each as a short text such as "MoveEntry(sub,a.txt,.tolvarin-42-a.txt)":
// the directory is named by its path below the first root, "." for the root itself and ".." for
// the root's parent.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "first_tree/backend.h"

// The error a refusal notes here: each reason its own, apart from every errno value, so that a
// test tells which rule refused.
int RefusalError(Refusal why);
// The reason's name, "Held" for Refusal::Held.
const char* RefusalName(Refusal why);

// An entry of either tree.
struct FakeEntry {
  EntryKind kind = EntryKind::RegularFile;
  EntryMark mark;
  FileId id;
  int64_t changed = 1;  // the status change time, as an open and a look find it
  // The name the file system also finds the entry by in its directory (an 8.3 short name), when
  // the trees' names may alias.
  std::string secondName;
  bool readOnly = false;
  bool held = false;          // this process holds it open (the walked file, the log)
  bool currentDir = false;    // the process's current directory
  bool inSecondTree = false;  // a directory the system places in the second tree, with all below it
};

struct FakeTrees {
  std::string param1Root = "/old/";
  std::string param2Root = "/new/";
  // The first tree by paths below its root, names joined by '/'; "" is the root itself.
  std::map<std::string, FakeEntry> first;
  std::map<std::string, FakeEntry> second;  // below the second root
  // The first root's name in its parent now: moved aside, it changes; removed, it is empty.
  std::string rootName;
  bool namesMayAlias = false;
  size_t nameRoom = 255;
  AsideMaker self{42, 0x5eed};  // this process
  // Other processes running now, by number, each with its start (0: the system cannot tell it).
  std::map<unsigned long, uint64_t> running;
};

// The trees the primitives work on.
FakeTrees& Fake();

// Forgets the trees, the scripts and the calls, and plants the first tree and the second from
// their names, separated by blanks: "a.txt" a file, "sub/" a directory, "ln@" a link, "p|" some
// other kind of entry; "photograph.jpeg=PHOTOG~1.JPE" gives a second name. Each entry gets a mark
// and an identity of its own; the roots are there whatever the names.
void PlantFake(const std::string& first, const std::string& second);

// The first tree's names, sorted and joined by blanks, each below the root's parent as the root
// is named there now ("old/", "old/sub/", "old/sub/a.txt"); empty once the root is gone.
std::string FirstTreeNames();

// What a call found, for a scripted edit to change; only the member that fits the primitive is
// set: dir (ReachDir, ReachDirAt), look (LookAtEntry), moved (OpenMovedFile), file (OpenEntry,
// WalkedFileStays), count (CountEntries), names (ListNames, ListNamesAt), mark (HeldRootMark),
// room (NameRoom), id and changed (LookAtFile), process (LookAtProcess).
struct FakeAnswer {
  FileId* id = nullptr;
  int64_t* changed = nullptr;
  ReachedDir* dir = nullptr;
  EntryLook* look = nullptr;
  MovedFile* moved = nullptr;
  InFile* file = nullptr;
  int64_t* count = nullptr;
  std::vector<std::string>* names = nullptr;
  EntryMark* mark = nullptr;
  size_t* room = nullptr;
  ProcessLook* process = nullptr;
};

// A call's outcome other than the trees give: it fails with error, as the system would, before
// it changes anything (ReachDir: Unreachable with error); or it answers fact (a fact of yes or no
// answers Yes as true); or edit changes what it found.
struct Outcome {
  int error = 0;
  std::optional<Fact> fact;
  std::function<void(FakeAnswer&)> edit;
};
Outcome Fails(int error);
Outcome Answers(Fact fact);
Outcome Answers(bool yes);
Outcome Edits(std::function<void(FakeAnswer&)> edit);

// Call number call (from 1) of primitive gets outcome; with only, its calls whose arguments, as
// noted, are exactly only are counted instead ("sub" for ReachDir(sub), ".,sub" for
// LookAtEntry(.,sub)). ScriptFrom gives it to that call and every later one. The first script
// that fits a call is the one used.
void Script(const std::string& primitive, int call, Outcome outcome, const std::string& only = "");
void ScriptFrom(const std::string& primitive, int call, Outcome outcome, const std::string& only = "");

// Every call made since PlantFake, or since the test last cleared it.
std::vector<std::string>& FakeCalls();
