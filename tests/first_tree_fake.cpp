/*
 * Keeps two directory trees in memory and answers the backend's file system calls from them, so
 * that a test can check the order of calls and the handling of failures without touching a disk. A
 * primitive first notes its call, which yields the outcome scripted for that call number, if there
 * is one. It then fails with the scripted error, or works on the trees and lets a scripted edit
 * change what it hands back. The trees, the scripts, the counts and the last error are shared by
 * the whole program and are reset by PlantFake, so scripts are to be added after planting.
 * Failures mostly travel as a false result plus an error that LastSystemError reads.
 */
#include "first_tree_fake.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/path.h"

namespace {

// Keys are paths relative to their root, with no slash at either end, and the empty key is the
// root itself. When the first tree has no empty key, its root is gone.
FakeTrees Trees;
int FakeErrno = 0;
// The name the first root was held under: the path the user named still leads to it while the
// root keeps that name.
std::string HeldName;
// A copy taken by HoldRoots, so it keeps the old value when the tree's root entry is changed or
// removed later.
EntryMark HeldMark;

// The range first to last is inclusive and counts from 1. With only empty it counts all calls of
// the primitive; otherwise it counts just the calls with exactly those arguments. A line for call
// 2 of OpenEntry with only "sub,a" thus strikes the second open of that entry, even if it is the
// fifth OpenEntry overall.
struct ScriptLine {
  std::string primitive;
  std::string only;
  int first = 0;
  int last = 0;
  Outcome outcome;
};
// Noted hands out pointers into this vector, so an edit must not add scripts while it runs: growth
// would move the outcome being used.
std::vector<ScriptLine> Scripts;
// Calls so far by primitive, and by primitive with its arguments.
std::map<std::string, int> CallCounts;
// Holds "primitive(arguments)" in call order. Clearing it through FakeCalls does not restart
// CallCounts, so scripted call numbers run on.
std::vector<std::string> Calls;

// Which directory a ReachedDir is, beside the handle a system would hold.
constexpr intptr_t BelowRootHandle = 1;
// A ReachedDir with this handle has an empty relative, just as the root has; the handle alone
// tells the two apart.
constexpr intptr_t RootParentHandle = 2;
// DeleteMovedFile takes this handle only and answers EBADF to another, which shows a delete
// without an open before it.
constexpr intptr_t MovedFileHandle = 3;

// Indexed by the numeric value of Refusal, so the order here must match the enum and a new refusal
// needs its name at the same place.
const char* const RefusalNames[] = {
    "NotBelowRoot", "FirstRootMoved", "InSecondTree", "FileSystemRoot", "Held",        "ReadOnly",
    "NotRegularFile", "Changed",      "WalkedFileChanged", "TwinGone",  "NothingPending", "NotEmpty",
    "NameTooLong",  "CurrentDir",     "NotADirectory", "IsLink",        "NotOwnName",  "CannotTell",
};

// Notes the call and finds its scripted outcome, if any.
const Outcome* Noted(const std::string& primitive, const std::string& arguments) {
  const std::string call = primitive + "(" + arguments + ")";
  Calls.push_back(call);
  // Both counts go up before the scripts are searched, so the first call is number 1 and a call
  // counts even when it is scripted to fail.
  const int ofPrimitive = ++CallCounts[primitive];
  const int ofCall = ++CallCounts[call];
  // The first matching line wins. Where two ranges overlap, the narrower one has to be scripted
  // first.
  for (const ScriptLine& line : Scripts) {
    if (line.primitive != primitive) continue;
    if (!line.only.empty() && line.only != arguments) continue;
    const int number = line.only.empty() ? ofPrimitive : ofCall;
    if (number >= line.first && number <= line.last) return &line.outcome;
  }
  return nullptr;
}

// An outcome with error 0 is no failure: it may still carry a fact or an edit.
bool ScriptedFailure(const Outcome* scripted) { return scripted != nullptr && scripted->error != 0; }

// A fact of yes or no, as the trees give it or as scripted.
bool Answered(const Outcome* scripted, bool natural) {
  // A scripted Unknown comes out as false here, because only Yes counts. Primitives that return a
  // Fact pass Unknown on instead.
  if (scripted != nullptr && scripted->fact) return *scripted->fact == Fact::Yes;
  return natural;
}

// The answer is copied, but its members point at the caller's variables, so the edit changes
// those. It has to run after the natural answer is filled in, or it would be overwritten.
void Edited(const Outcome* scripted, FakeAnswer answer) {
  if (scripted != nullptr && scripted->edit) scripted->edit(answer);
}

// Gives the root a visible name in the call texts, as in "ReachDir(.)".
std::string Below(const std::string& relative) { return relative.empty() ? "." : relative; }

std::string DirText(const ReachedDir& dir) {
  return dir.handle == RootParentHandle ? ".." : Below(dir.relative);
}

// The root's children get no leading slash: "" and "a" make "a", "sub" and "a" make "sub/a".
// Lookups depend on this one spelling.
std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

std::string ParentOf(const std::string& key) {
  const size_t at = key.rfind('/');
  return at == std::string::npos ? std::string() : key.substr(0, at);
}

// ParentOf gives "" both for "a" and for the root's own key, so without the first test the root
// would be its own child.
bool IsChildOf(const std::string& key, const std::string& dir) {
  return !key.empty() && ParentOf(key) == dir;
}

// Direct children only, without their directory: for "sub", the key "sub/a" gives "a" and
// "sub/x/b" gives nothing.
std::vector<std::string> ChildrenOf(const std::map<std::string, FakeEntry>& tree, const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& [key, entry] : tree) {
    if (IsChildOf(key, dir)) names.push_back(dir.empty() ? key : key.substr(dir.size() + 1));
  }
  return names;
}

// The key of the entry name of dir, found as the file system finds it: by its own name, or by
// its second name where names alias. Empty optional when there is none.
std::optional<std::string> Found(const ReachedDir& dir, const std::string& name) {
  // In the parent the first root is the one entry there is. Its key is the empty string, so
  // callers must test the optional and not whether the text is empty.
  if (dir.handle == RootParentHandle) {
    if (!Trees.rootName.empty() && name == Trees.rootName && Trees.first.count("")) return std::string();
    return std::nullopt;
  }
  // A name with a slash would otherwise match the key of an entry further down, which is not an
  // entry of this directory.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  const std::string key = Joined(dir.relative, name);
  // An entry's own name goes before another entry's second name, and it is the own key that is
  // returned in either case.
  if (Trees.first.count(key)) return key;
  if (!Trees.namesMayAlias) return std::nullopt;
  for (const auto& [other, entry] : Trees.first) {
    if (IsChildOf(other, dir.relative) && entry.secondName == name) return other;
  }
  return std::nullopt;
}

// The directory at relative below the first root, each name on the way its directory's own;
// error says why not.
bool Walked(const std::string& relative, bool& inSecond, int& error) {
  const auto root = Trees.first.find("");
  if (root == Trees.first.end()) {
    error = ENOENT;
    return false;
  }
  // The root's flag is the starting value, so what the caller passed in does not count.
  inSecond = root->second.inSecondTree;
  if (relative.empty()) return true;
  std::string key;
  return ForEachName(relative, [&](std::string_view name, std::string_view) {
    // Looks for own names only: a second name on the way gives ENOENT here, though Found would
    // accept it.
    key = Joined(key, std::string(name));
    const auto at = Trees.first.find(key);
    if (at == Trees.first.end()) {
      error = ENOENT;
      return false;
    }
    // Links are not followed, not even as the last name, so a directory reached through a link
    // cannot pass as one of the tree.
    if (at->second.kind == EntryKind::Link) {
      error = ELOOP;
      return false;
    }
    if (at->second.kind != EntryKind::Directory) {
      error = ENOTDIR;
      return false;
    }
    // Once one directory on the way is marked, everything below it counts as in the second tree.
    inSecond = inSecond || at->second.inSecondTree;
    return true;
  });
}

// The path below the second root that path names; false for a path outside it.
bool BelowParam2(const std::string& path, std::string& relative) {
  const std::string& root = Trees.param2Root;
  // Lets the root through without its closing slash: with the root "/b/", the path "/b" is
  // accepted as well as "/b/sub/".
  if (path.compare(0, root.size(), root) != 0 && path + "/" != root) return false;
  // With the root "/b/", the path "/b/sub/" leaves "sub/" and then "sub", which is how the second
  // tree's keys are spelled. The root itself leaves "".
  relative = path.size() > root.size() ? path.substr(root.size()) : std::string();
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  return true;
}

// Writes a file's id as its path in the first tree, which a test can predict. An id that no
// regular file there has becomes "#" and its index.
std::string IdText(const FileId& id) {
  for (const auto& [key, entry] : Trees.first) {
    if (entry.kind == EntryKind::RegularFile && entry.id == id) return Below(key);
  }
  return "#" + std::to_string(id.index);
}

Fact FactOf(bool yes) { return yes ? Fact::Yes : Fact::No; }

// Names are separated by spaces. A closing '/' makes a directory, '@' a link and '|' an entry of
// another kind, and "=name" after that mark gives a second name: "sub/ sub/a=A~1 l@". Parents are
// not made on their own, so "sub/a" without "sub/" cannot be walked to.
void Plant(std::map<std::string, FakeEntry>& tree, const std::string& names, uint64_t volume, uint64_t& index) {
  FakeEntry root;
  root.kind = EntryKind::Directory;
  // The counter belongs to the caller and runs on from one tree to the next, so no two planted
  // entries share an index. Planting "a sub/" first gives the root 100, a 101, sub 102, and the
  // second root 103.
  root.mark = {volume, index++};
  tree[""] = root;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find(' ', start);
    if (end == std::string::npos) end = names.size();
    std::string token = names.substr(start, end - start);
    start = end + 1;
    // Two spaces in a row give an empty token, which has no last character to look at below.
    if (token.empty()) continue;
    FakeEntry entry;
    const size_t equals = token.find('=');
    if (equals != std::string::npos) {
      entry.secondName = token.substr(equals + 1);
      token.resize(equals);
    }
    const char mark = token.back();
    if (mark == '/' || mark == '@' || mark == '|') {
      entry.kind = mark == '/' ? EntryKind::Directory : mark == '@' ? EntryKind::Link : EntryKind::Other;
      token.pop_back();
    }
    entry.mark = {volume, index++};
    // The last two values are the same for all entries, so planted ids differ just by volume and
    // index. A test that needs two entries to be one file must set their ids equal itself.
    entry.id = {entry.mark.volume, entry.mark.index, 10, 1000};
    tree[token] = entry;
  }
}

}  // namespace

// The offset keeps refusals apart from the errno values used here: the refusal with value 3
// becomes 1003.
int RefusalError(Refusal why) { return 1000 + static_cast<int>(why); }

const char* RefusalName(Refusal why) { return RefusalNames[static_cast<int>(why)]; }

// The live state, not a copy: a test can change the trees between two calls and the next call sees
// it.
FakeTrees& Fake() { return Trees; }

// Replaces the whole state, so settings such as second ids, held flags or running processes must
// be made after this call.
void PlantFake(const std::string& first, const std::string& second) {
  Trees = FakeTrees{};
  Scripts.clear();
  CallCounts.clear();
  Calls.clear();
  FakeErrno = 0;
  HeldName.clear();
  HeldMark = {};
  uint64_t index = 100;
  Plant(Trees.first, first, 1, index);
  Plant(Trees.second, second, 2, index);
  std::string parent;
  // The root's name is worked out once, here. A test that changes param1Root afterwards has to set
  // rootName to match.
  SplitRoot(Trees.param1Root, parent, Trees.rootName);
}

// Gives the tree as one line to compare, such as "r/ r/a r/sub/" for a root named r, or an empty
// text when the root is gone. Only directories carry a mark; links look like files.
std::string FirstTreeNames() {
  if (!Trees.first.count("")) return std::string();
  std::vector<std::string> names;
  for (const auto& [key, entry] : Trees.first) {
    std::string name = Trees.rootName;
    if (!key.empty()) name += "/" + key;
    if (entry.kind == EntryKind::Directory) name += "/";
    names.push_back(name);
  }
  // The map's order is not enough, as the added slash changes it: the key "a" comes before "a-b",
  // but "r/a-b" sorts before "r/a/".
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// The error must not be 0, which would count as no failure. A failure has no effect on primitives
// that only give a fact, such as IsHeldHere.
Outcome Fails(int error) { return Outcome{error, std::nullopt, nullptr}; }
Outcome Answers(Fact fact) { return Outcome{0, fact, nullptr}; }
Outcome Answers(bool yes) { return Answers(FactOf(yes)); }
Outcome Edits(std::function<void(FakeAnswer&)> edit) { return Outcome{0, std::nullopt, std::move(edit)}; }

void Script(const std::string& primitive, int call, Outcome outcome, const std::string& only) {
  Scripts.push_back(ScriptLine{primitive, only, call, call, std::move(outcome)});
}

// Strikes from the given call onwards. A single call to be treated differently must be scripted
// before this line, since the earlier line wins.
void ScriptFrom(const std::string& primitive, int call, Outcome outcome, const std::string& only) {
  Scripts.push_back(ScriptLine{primitive, only, call, std::numeric_limits<int>::max(), std::move(outcome)});
}

std::vector<std::string>& FakeCalls() { return Calls; }

// ---------------------------------------------------------------------------------------------
// backend.h

bool Refuse(Refusal why) {
  // Noted so that tests see which refusal was given and when; a script for it changes nothing.
  Noted("Refuse", RefusalName(why));
  FakeErrno = RefusalError(why);
  return false;
}

// A success does not clear the error, much as with errno, so it says something only right after a
// failure.
int LastSystemError() { return FakeErrno; }

bool FailWith(int error) {
  FakeErrno = error;
  return false;
}

// Matches what MoveNamed answers when the new name is taken.
bool NameTakenError(int error) { return error == EEXIST; }

bool NotFoundError(int error) { return error == ENOENT; }

bool HoldRoots(const std::string& param1Root, const std::string& param2Root) {
  const Outcome* scripted = Noted("HoldRoots", param1Root + "," + param2Root);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  const auto root = Trees.first.find("");
  if (root == Trees.first.end()) return FailWith(ENOENT);
  // Name and mark are kept apart from the tree, so that a later move or exchange of the root can
  // be noticed against them.
  HeldName = Trees.rootName;
  HeldMark = root->second.mark;
  return true;
}

EntryMark HeldRootMark() {
  const Outcome* scripted = Noted("HeldRootMark", "");
  EntryMark mark = HeldMark;
  Edited(scripted, FakeAnswer{.mark = &mark});
  return mark;
}

bool IsParam1RootStillAsNamed() {
  const Outcome* scripted = Noted("IsParam1RootStillAsNamed", "");
  // Compares names, not marks: another root put under the same name still answers yes, and only
  // its mark tells it apart.
  return Answered(scripted, Trees.first.count("") && Trees.rootName == HeldName);
}

// The caller sets relative and the rest is worked out from it. A failure is left in dir.error with
// the reach Unreachable; it does not go to LastSystemError.
void ReachDir(ReachedDir& dir) {
  const Outcome* scripted = Noted("ReachDir", Below(dir.relative));
  dir.path = dir.relative.empty() ? Trees.param1Root : Trees.param1Root + dir.relative + "/";
  dir.namesMayAlias = Trees.namesMayAlias;
  dir.error = 0;
  dir.handle = -1;
  bool inSecond = false;
  int error = 0;
  if (ScriptedFailure(scripted)) {
    error = scripted->error;
  } else if (!Walked(dir.relative, inSecond, error)) {
    // error says why
  } else {
    dir.handle = BelowRootHandle;
    // A directory that may be the second tree's still gets a handle, so it is the caller who must
    // look at reach before changing anything.
    dir.reach = inSecond ? Reach::MayBeSecond : Reach::Guarded;
    Edited(scripted, FakeAnswer{.dir = &dir});
    return;
  }
  dir.reach = Reach::Unreachable;
  dir.error = error;
}

bool ReachDirAt(const std::string& path, ReachedDir& dir) {
  const Outcome* scripted = Noted("ReachDirAt", path);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  std::string parent, name;
  // Only the first root's parent can be reached this way, spelled just as SplitRoot gives it. On
  // failure dir stays as it was.
  if (!SplitRoot(Trees.param1Root, parent, name) || path != parent) return FailWith(ENOENT);
  dir = ReachedDir{};
  dir.valid = true;
  dir.path = path;
  dir.reach = Reach::Guarded;
  dir.handle = RootParentHandle;
  Edited(scripted, FakeAnswer{.dir = &dir});
  return true;
}

void ReleaseDir(ReachedDir& dir) {
  // A directory without a handle leaves no note, so the notes show releases of directories really
  // reached. The text must be made before dir is cleared.
  if (dir.handle != -1) Noted("ReleaseDir", DirText(dir));
  dir = ReachedDir{};
}

bool OpenEntry(const ReachedDir& dir, const std::string& name, InFile& file, OpenAhead* ahead) {
  // The walked file's open, asked for ahead, is made first, as a system that cannot make the two
  // together makes them.
  if (ahead != nullptr) WalkedFileOpened(*ahead);
  const Outcome* scripted = Noted("OpenEntry", DirText(dir) + "," + name);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  // Files are opened only below the root; the parent's handle is refused.
  if (dir.handle != BelowRootHandle) return FailWith(EBADF);
  const auto key = Found(dir, name);
  if (!key) return FailWith(ENOENT);
  const FakeEntry& entry = Trees.first[*key];
  if (entry.kind == EntryKind::Directory) return FailWith(EISDIR);
  // Whatever is neither directory nor regular file gives ELOOP, links and other kinds alike.
  if (entry.kind != EntryKind::RegularFile) return FailWith(ELOOP);
  // Nothing real is opened: the protocol only hands the file on.
  file = InFile{};
  file.id = entry.id;
  file.size = entry.id.size;
  file.readOnly = entry.readOnly;
  Edited(scripted, FakeAnswer{.file = &file});
  return true;
}

Fact IsOwnName(const ReachedDir& dir, const std::string& name) {
  const Outcome* scripted = Noted("IsOwnName", DirText(dir) + "," + name);
  if (scripted != nullptr && scripted->fact) return *scripted->fact;
  if (dir.handle == RootParentHandle) return FactOf(name == Trees.rootName);
  // An exact key is asked for: for an entry "a" with second name "A~1", "a" is Yes and "A~1" is
  // No, as is a name that is not there.
  return FactOf(Trees.first.count(Joined(dir.relative, name)) > 0);
}

size_t NameRoom(const ReachedDir& dir) {
  const Outcome* scripted = Noted("NameRoom", DirText(dir));
  size_t room = Trees.nameRoom;
  Edited(scripted, FakeAnswer{.room = &room});
  return room;
}

bool IsHeldHere(const FileId& file) {
  const Outcome* scripted = Noted("IsHeldHere", IdText(file));
  bool held = false;
  // Goes by id and not by name, so one held entry makes all entries with the same id held.
  for (const auto& [key, entry] : Trees.first) held = held || (entry.held && entry.id == file);
  return Answered(scripted, held);
}

bool LookAtEntry(const ReachedDir& dir, const std::string& name, EntryLook& look) {
  const Outcome* scripted = Noted("LookAtEntry", DirText(dir) + "," + name);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  const auto key = Found(dir, name);
  if (!key) return FailWith(ENOENT);
  const FakeEntry& entry = Trees.first[*key];
  look.kind = entry.kind;
  look.mark = entry.mark;
  // Only a directory can be the current one, so the flag is ignored on other kinds.
  look.isCurrentDir = entry.kind == EntryKind::Directory ? FactOf(entry.currentDir) : Fact::No;
  Edited(scripted, FakeAnswer{.look = &look});
  return true;
}

bool LookAtFile(const ReachedDir& dir, const std::string& name, FileId& id, int64_t& changed) {
  const Outcome* scripted = Noted("LookAtFile", DirText(dir) + "," + name);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  const auto key = Found(dir, name);
  if (!key) return FailWith(ENOENT);
  const FakeEntry& entry = Trees.first[*key];
  // The kind is not looked at, so a directory or link answers too; LookAtEntry tells the kind.
  id = entry.id;
  changed = entry.changed;
  Edited(scripted, FakeAnswer{.id = &id, .changed = &changed});
  return true;
}

Fact IsListedAs(const ReachedDir& dir, const std::string& name, std::string& listed) {
  const Outcome* scripted = Noted("IsListedAs", DirText(dir) + "," + name);
  // A scripted fact returns before listed is set, so the caller's text stays as it was even for a
  // scripted Yes.
  if (scripted != nullptr && scripted->fact) return *scripted->fact;
  const auto key = Found(dir, name);
  if (!key) return Fact::Unknown;
  const size_t slash = key->rfind('/');
  // Turns a second name into the own one: asked for "A~1" in sub, the key "sub/a" gives "a".
  listed = slash == std::string::npos ? *key : key->substr(slash + 1);
  return Fact::Yes;
}

bool DirMayBeSecondTree(const std::string& relative) {
  const Outcome* scripted = Noted("DirMayBeSecondTree", Below(relative));
  // The system looks the directory up as it looks any path up: by second names too.
  bool inSecond = false;
  int error = 0;
  std::string key;
  // Walking the empty path checks that the root is there and takes over its flag before any name
  // is looked up.
  bool found = Walked(std::string(), inSecond, error);
  if (found && !relative.empty()) {
    found = ForEachName(relative, [&](std::string_view name, std::string_view) {
      // Only a directory leads further; the last name may be an entry of any kind.
      if (!key.empty() && Trees.first[key].kind != EntryKind::Directory) return false;
      // Built by hand and not through ReachDir, so the lookup leaves no extra calls in the notes.
      ReachedDir dir;
      dir.handle = BelowRootHandle;
      dir.relative = key;
      const auto at = Found(dir, std::string(name));
      if (!at) return false;
      key = *at;
      inSecond = inSecond || Trees.first[key].inSecondTree;
      return true;
    });
  }
  // A place that cannot be worked out may be the second tree's.
  return Answered(scripted, !found || inSecond);
}

bool ListNames(const ReachedDir& dir, std::vector<std::string>& names) {
  const Outcome* scripted = Noted("ListNames", DirText(dir));
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  // The two dot names come first, as a system may list them, so callers must be able to skip them.
  names = {".", ".."};
  if (dir.handle == RootParentHandle) {
    if (!Trees.rootName.empty()) names.push_back(Trees.rootName);
  } else {
    bool inSecond = false;
    int error = 0;
    // Walked again at listing time: a directory moved or removed since it was reached fails here.
    if (!Walked(dir.relative, inSecond, error)) return FailWith(error);
    for (const std::string& name : ChildrenOf(Trees.first, dir.relative)) names.push_back(name);
  }
  Edited(scripted, FakeAnswer{.names = &names});
  return true;
}


bool CountEntries(const ReachedDir& dir, const std::string& name, int64_t& entries) {
  const Outcome* scripted = Noted("CountEntries", DirText(dir) + "," + name);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  const auto key = Found(dir, name);
  if (!key) return FailWith(ENOENT);
  const FakeEntry& entry = Trees.first[*key];
  if (entry.kind == EntryKind::Link) return FailWith(ELOOP);
  if (entry.kind != EntryKind::Directory) return FailWith(ENOTDIR);
  // Counts direct children without the dot names, so an empty directory gives 0 where ListNames
  // gives two names.
  entries = static_cast<int64_t>(ChildrenOf(Trees.first, *key).size());
  Edited(scripted, FakeAnswer{.count = &entries});
  return true;
}

bool MayRemoveInPlace(const ReachedDir& dir, int error) {
  const Outcome* scripted = Noted("MayRemoveInPlace", DirText(dir) + "," + std::to_string(error));
  // The answer is no unless a test scripts a yes.
  return Answered(scripted, false);
}

namespace {

// Both moves: the fake's file system refuses a taken name, the way RENAME_NOREPLACE does.
bool MoveNamed(const char* primitive, const ReachedDir& dir, const std::string& from, const std::string& to) {
  // The primitive's name comes from the caller, so the two moves are counted and scripted apart
  // from each other.
  const Outcome* scripted = Noted(primitive, DirText(dir) + "," + from + "," + to);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  if (to.empty() || to == "." || to == ".." || to.find('/') != std::string::npos) return FailWith(EINVAL);
  const auto key = Found(dir, from);
  if (!key) return FailWith(ENOENT);
  // Never over an existing name, nor over another entry's second name.
  if (Found(dir, to)) return FailWith(EEXIST);
  if (dir.handle == RootParentHandle) {
    // Keys are relative to the root, so renaming it touches no entry. From then on
    // IsParam1RootStillAsNamed answers no.
    Trees.rootName = to;
    return true;
  }
  if (dir.handle != BelowRootHandle) return FailWith(EBADF);
  const std::string moved = Joined(dir.relative, to);
  std::map<std::string, FakeEntry> renamed;
  for (auto& [old, entry] : Trees.first) {
    if (old == *key) {
      renamed[moved] = entry;
    } else if (old.compare(0, key->size() + 1, *key + "/") == 0) {
      // Keys hold whole paths, so all entries below a moved directory get new ones. Moving "sub"
      // to "x" turns "sub/a" into "x/a"; "subway" stays, because the slash is part of the
      // comparison.
      renamed[moved + old.substr(key->size())] = entry;
    } else {
      renamed[old] = entry;
    }
  }
  // The entries are copies in a new map, so a reference to an entry taken before the move must not
  // be used after it.
  Trees.first = std::move(renamed);
  return true;
}

}  // namespace

bool MoveEntry(const ReachedDir& dir, const std::string& from, const std::string& to) {
  return MoveNamed("MoveEntry", dir, from, to);
}

bool MoveEntryAside(const ReachedDir& dir, const std::string& from, const std::string& aside) {
  return MoveNamed("MoveEntryAside", dir, from, aside);
}

bool OpenMovedFile(const ReachedDir& dir, const std::string& aside, MovedFile& file) {
  const Outcome* scripted = Noted("OpenMovedFile", DirText(dir) + "," + aside);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  const auto key = Found(dir, aside);
  if (!key) return FailWith(ENOENT);
  const FakeEntry& entry = Trees.first[*key];
  file.handle = MovedFileHandle;
  file.aside = aside;
  // Any kind of entry is opened, so the caller has to check kind before it deletes.
  file.kind = entry.kind;
  file.id = entry.id;
  file.held = FactOf(entry.held);
  file.readOnly = FactOf(entry.readOnly);
  Edited(scripted, FakeAnswer{.moved = &file});
  return true;
}

bool DeleteMovedFile(const ReachedDir& dir, MovedFile& file) {
  const Outcome* scripted = Noted("DeleteMovedFile", DirText(dir) + "," + file.aside);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  if (file.handle != MovedFileHandle) return FailWith(EBADF);
  // Looked up anew by its name, so an entry that has gone since the open gives ENOENT. The file
  // stays open after the delete until CloseMovedFile.
  const auto key = Found(dir, file.aside);
  if (!key) return FailWith(ENOENT);
  if (Trees.first[*key].kind == EntryKind::Directory) return FailWith(EISDIR);
  Trees.first.erase(*key);
  return true;
}

void CloseMovedFile(MovedFile& file) {
  Noted("CloseMovedFile", file.aside);
  file = MovedFile{};
}

bool RemoveMovedDir(const ReachedDir& dir, const std::string& aside) {
  const Outcome* scripted = Noted("RemoveMovedDir", DirText(dir) + "," + aside);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  const auto key = Found(dir, aside);
  if (!key) return FailWith(ENOENT);
  if (Trees.first[*key].kind != EntryKind::Directory) return FailWith(ENOTDIR);
  // Only an empty directory goes, as with rmdir; otherwise its children would be left in the map
  // without a parent.
  if (!ChildrenOf(Trees.first, *key).empty()) return FailWith(ENOTEMPTY);
  Trees.first.erase(*key);
  // An empty key means the first root itself was removed, so its name must go from the parent as
  // well.
  if (key->empty()) Trees.rootName.clear();
  return true;
}

bool TwinStillThere(const std::string& path) {
  const Outcome* scripted = Noted("TwinStillThere", path);
  std::string relative;
  bool there = false;
  if (BelowParam2(path, relative)) {
    const auto at = Trees.second.find(relative);
    // A file or link under the twin's name does not count as the twin.
    there = at != Trees.second.end() && at->second.kind == EntryKind::Directory;
  }
  return Answered(scripted, there);
}

bool WalkedFileStays(const std::string& path, const FileId& walked, InFile& held) {
  const Outcome* scripted = Noted("WalkedFileStays", path);
  if (ScriptedFailure(scripted)) return FailWith(scripted->error);
  std::string relative;
  bool stays = false;
  if (BelowParam2(path, relative)) {
    const auto at = Trees.second.find(relative);
    // The id must match as well as the path, so a file replaced under the same name no longer
    // counts as the walked one.
    stays = at != Trees.second.end() && at->second.kind == EntryKind::RegularFile && at->second.id == walked;
  }
  held = InFile{};
  Edited(scripted, FakeAnswer{.file = &held});
  return Answered(scripted, stays);
}

void WalkedFileLetGo(InFile& held) {
  Noted("WalkedFileLetGo", "");
  held = InFile{};
}

bool WalkedFileOpened(OpenAhead& ahead) {
  // Opens at most once: later calls give back the stored result without a note, so OpenEntry and
  // its caller may both ask. A repeated failure does not set LastSystemError again; ahead.error
  // keeps it.
  if (!ahead.waiting) return ahead.opened;
  // Noted only when the open is made: once a pair.
  const Outcome* scripted = Noted("WalkedFileOpened", ahead.name);
  ahead.waiting = false;
  ahead.opened = !ScriptedFailure(scripted);
  ahead.error = ahead.opened ? 0 : scripted->error;
  if (!ahead.opened) return FailWith(ahead.error);
  return true;
}

void EntryFileLetGo(InFile& file, const std::string& path) {
  Noted("EntryFileLetGo", path);
  file = InFile{};
}

AsideMaker ThisProcess() {
  Noted("ThisProcess", "");
  return Trees.self;
}

ProcessLook LookAtProcess(unsigned long number) {
  const Outcome* scripted = Noted("LookAtProcess", std::to_string(number));
  ProcessLook look;
  const auto other = Trees.running.find(number);
  look.running = FactOf(number == Trees.self.process || other != Trees.running.end());
  if (number == Trees.self.process) look.start = Trees.self.start;
  // Comes after the own process's start, so an entry in running under the own number takes its
  // place.
  if (other != Trees.running.end()) look.start = other->second;
  // Taken over as it is, so a test can script Unknown; the start time stays what the trees gave.
  if (scripted != nullptr && scripted->fact) look.running = *scripted->fact;
  Edited(scripted, FakeAnswer{.process = &look});
  return look;
}
