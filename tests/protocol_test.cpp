// The deletion protocol's outcomes, over the first tree in memory (first_tree_fake.cpp). Each row
// plants the two trees, gives some primitive's call another outcome, drives the first-tree service
// as the sweep does, and reads back the calls the protocol made, the names the first tree ends
// with and the error it gave. A row stands for a rule: without the rule, the row fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "first_tree/aside_names.h"
#include "first_tree/first_tree.h"
#include "first_tree_fake.h"

namespace {

// A call of the first-tree service, or the two the sweep makes for one change.
enum class Act {
  // Outcome treats the two opens apart from the other acts: they report mayBeSecond, and after a
  // failed one it does not ask FirstTreeJustStopped, since an open changes nothing the stop is
  // about.
  Open,            // OpenFirstTreeFile
  // The step counts as done when both opens went through, so a walked file that fails to open
  // fails the step even if its counterpart opened.
  OpenWithWalked,  // OpenFirstTreeFile with the walked file's open asked for ahead, as the sweep asks
  // Two service calls joined by a short circuit: when the set-aside is refused, the deletion is
  // never asked for, and the error the row reads is the set-aside's.
  DeleteFile,      // SetFirstTreeFileAside, then DeleteFileSetAside when it was set aside
  RemoveDir,       // SetFirstTreeDirAside, then RemoveDirSetAside when it was set aside
  // This act and the four after it drive one service call each, so that a row can put something
  // between the set-aside and the removal, as PutBackAfterTheSetAside does.
  SetFileAside,
  DeleteSetAside,
  SetDirAside,
  RemoveSetAside,
  PutBack,
};

// One action of a row. The path is relative to both roots, without a leading slash: "sub/a.txt" is
// /old/sub/a.txt in the first tree and /new/sub/a.txt in the second. An empty path is the root
// itself, and PutBack takes no notice of it.
struct Step {
  Act act;
  std::string relative;
};

// One case of the table, filled with designated initializers, which must follow the order of the
// fields here. A field left out keeps its default, and the defaults are expectations too: a row
// that omits done expects failure, and one that omits leftAside or broughtBack expects nothing to
// be told there.
struct Row {
  // RowName makes this the last part of the test's name, so it may hold letters, digits and
  // underscores, with no blanks, and must be unique within its table. Two tables may share a name,
  // because each is instantiated under its own prefix.
  const char* name;
  // Entries are separated by blanks. As the rows use the form, a trailing slash plants a directory
  // ("sub/"), a trailing @ a link ("sub@"), and "=LONGDI~1" after an entry gives it that short
  // name. An empty string plants the root alone.
  std::string first;                  // the first tree planted (PlantFake's names)
  // Optional because an empty string already has a meaning, a second tree with nothing below its
  // root. The TwinGone rows of directories give "" so that sub has no twin, while a row that
  // leaves this out gets a twin for each planted name.
  std::optional<std::string> second;  // the second tree; the first's names when not given
  // May be left empty, and is then not called. It runs after the trees are planted, so it can mark
  // planted entries, and before the hold, so it can also change the root the hold is given, as
  // FileSystemRootIsNotRemoved does.
  std::function<void()> arrange;      // scripts and marks, before the trees are held
  // Run in order to the end, whether or not an earlier one failed. Rows about state kept between
  // calls depend on this, such as the one where a stopped run must refuse the later changes as
  // well.
  std::vector<Step> steps;
  // An earlier step's failure shows only through the calls and the names:
  // OneListingServesEveryMissingName expects true although its first open, of b.txt, finds
  // nothing.
  bool done = false;  // the last step's outcome
  // Either an errno value or a refusal's code from Refused. It is compared only in rows that
  // expect failure, so a successful row need not set it.
  int error = 0;      // the error noted when the last step failed
  // The calls of the primitives named here, and of every action, in order: what the protocol
  // asked and changed, and nothing else of that kind.
  std::vector<std::string> calls;
  // Compared as one exact string, so the order and the trailing slash of directories matter. The
  // root is listed too: "old/" means an emptied tree whose root still stands, and an empty string
  // means that the root is gone as well.
  std::string names;      // the first tree's names at the end
  // -1 means that nothing was reported, and the rows expect it even for an empty directory that
  // was counted and removed. A number is expected where the directory is refused as NotEmpty:
  // sub/x, sub/y/ and sub/.hidden give 3, so names beginning with a dot and subdirectories count.
  int64_t entries = -1;   // what a directory's set-aside reported
  // Asked after each failed change and summed. The rows with a stop expect 1 although two changes
  // are refused in them: the stop is told at the first refusal and not again.
  int stopsTold = 0;      // the times FirstTreeJustStopped said so
  // Every outcome that cannot be told keeps each entry where the user left it, under its own
  // name, and leaves no aside name behind.
  bool cannotTell = false;
  // Being true does not make the open fail: SecondTreesPlaceIsSaid expects done as well. A change
  // in the same place is refused with InSecondTree instead.
  bool mayBeSecond = false;  // an open: the file's directory is or may be the second tree's
  // The full path under the first root, ending in the aside name and not in the entry's own, for
  // example "/old/" + AsideOfA. Empty when no entry waits.
  std::string leftAside;     // where an entry that could not be moved back waits, as the sweep is told
  // The paths carry the restored names, in the order they are told: opening c.txt before a.txt
  // gives "/old/c.txt /old/a.txt". A directory brought back is told by itself, without the files
  // it holds.
  std::string broughtBack;   // the leftovers brought back, as the sweep is told, joined by blanks
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in Row's namespace. Without it a failure would show the row as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The calls a row looks at: every action, and each primitive the row names.
std::vector<std::string> Watched(const std::vector<std::string>& expected) {
  // Watched whether or not the row names them, so that a move, a deletion, an open or a refusal
  // the row did not foresee fails it. A look such as ReachDir or CountEntries is left out unless
  // named, which lets a row stay short and say only what its rule is about.
  std::set<std::string> primitives{"MoveEntry", "MoveEntryAside", "DeleteMovedFile", "RemoveMovedDir", "OpenEntry", "Refuse"};
  // The part before the parenthesis is the primitive's name. Naming one call therefore watches
  // every call of that primitive: a row that lists "ReachDir(sub)" must list each other ReachDir
  // of its steps too, whatever directory it reached.
  for (const std::string& call : expected) primitives.insert(call.substr(0, call.find('(')));
  std::vector<std::string> watched;
  for (const std::string& call : FakeCalls()) {
    // Calls are kept in the order made and with their repeats, so the comparison in Outcome also
    // catches a step done twice or two steps exchanged.
    if (primitives.count(call.substr(0, call.find('(')))) watched.push_back(call);
  }
  return watched;
}

// Gives a refusal the form LastSystemError reports it in, so that Row::error can hold refusals and
// errno values alike.
int Refused(Refusal why) { return RefusalError(why); }

// Turns an error into a name, so that a failed comparison reads "ReadOnly" against "EIO" and not
// as two numbers.
std::string ErrorText(int error) {
  // The refusals are taken to have consecutive codes starting at NotBelowRoot and lying above the
  // errno values. If another refusal were put before NotBelowRoot in the enumeration, its code
  // would fall below this bound and be looked up as an errno value.
  const int first = RefusalError(Refusal::NotBelowRoot);
  // The distance from the first code is the refusal's place in the enumeration: the first code
  // itself gives 0, which is NotBelowRoot, and the next code gives 1.
  if (error >= first) return RefusalName(static_cast<Refusal>(error - first));
  if (error == 0) return "no error";
  // A GNU extension that gives the symbol, "EIO" for EIO, and null for a number it does not know.
  // The number itself is then the text, because a std::string must not be built from null.
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

// The identity of a planted entry, or an empty one when the tree has none under that name. Rows
// drive the service with names that are missing or leave the root, such as "../a.txt", so a miss
// has to be harmless here.
FileId IdIn(const std::map<std::string, FakeEntry>& tree, const std::string& relative) {
  const auto at = tree.find(relative);
  return at == tree.end() ? FileId{} : at->second.id;
}

// What the run gets of one step.
struct Taken {
  // Starts at the same value as Row::entries, so a service that reports no count matches a row
  // that expects none.
  int64_t entries = -1;
  int stopsTold = 0;
  // Assigned by each open, not gathered: after several opens the last one's answer is compared.
  bool mayBeSecond = false;
};

// Carries out one step and says whether the service reported success. Identities and times are
// read from the planted trees before the service is called, in place of what the sweep would have
// noted when it compared the files. A scripted answer that differs from them then looks to the
// protocol like a change made since the comparison.
bool Take(const Step& step, Taken& taken) {
  const std::string& relative = step.relative;
  // The second root ends in a slash, so plain joining is enough: "/new/" and "sub/a.txt" give
  // "/new/sub/a.txt", and an empty relative path gives "/new/", the twin of the first root.
  const std::string twin = Fake().param2Root + relative;
  // The file compared is the first tree's as the open found it; the walked one, its twin.
  const FileId compared = IdIn(Fake().first, relative);
  // The status change time goes to the service beside the identity, as an argument of its own.
  // RewrittenInPlaceBeforeTheMoveStays depends on it: there the identity still matches and this
  // time alone is one off.
  const auto counterpart = Fake().first.find(relative);
  const int64_t changed = counterpart == Fake().first.end() ? 0 : counterpart->second.changed;
  // Read from the second tree, since the deletion must find the walked file still the one that was
  // compared. It is an empty identity when the row plants no twin.
  const FileId walked = IdIn(Fake().second, relative);
  // There is no default case, so a compiler that checks switches over enumerations can point out
  // an act added without a branch here.
  switch (step.act) {
    case Act::Open: {
      // Local to the step, so no row can lean on a file that an earlier step left open.
      InFile file;
      bool mayBeSecond = false;
      const bool opened = OpenFirstTreeFile(relative, file, mayBeSecond);
      // Taken over whether or not the open succeeded, so a row that fails to open also checks what
      // was said of the place.
      taken.mayBeSecond = mayBeSecond;
      return opened;
    }
    case Act::OpenWithWalked: {
      // Both files are declared before walkedOpen, which keeps a pointer to walkedFile. Locals are
      // destroyed in reverse order, so the pointer never outlives the file it points to.
      InFile file, walkedFile;
      OpenAhead walkedOpen;
      // Marks the open as asked for and not yet made. OpenFirstTreeFile has to clear it on every
      // path, including those that never get to open the counterpart, for example when its
      // directory is missing.
      walkedOpen.waiting = true;
      walkedOpen.file = &walkedFile;
      // The relative name and not the full path of the twin, which is why the rows expect
      // "WalkedFileOpened(sub/a.txt)".
      walkedOpen.name = relative;
      bool mayBeSecond = false;
      // The last argument is what sets this act apart from Open: it lets the service make both
      // opens together and look at the walked file's result before it searches for leftovers.
      const bool opened = OpenFirstTreeFile(relative, file, mayBeSecond, &walkedOpen);
      // However the open ends, the walked file's was made, and made once.
      EXPECT_FALSE(walkedOpen.waiting);
      taken.mayBeSecond = mayBeSecond;
      // Both results are needed. In AWalkedFileThatCannotBeOpenedLetsItsCounterpartGo the
      // counterpart's open is made and its file then let go, and the row expects the walked file's
      // EACCES.
      return opened && walkedOpen.opened;
    }
    case Act::DeleteFile:
      // The set-aside takes the first tree's relative name, the deletion the second tree's full
      // path: by then the service itself remembers which entry it moved, and the twin is what
      // remains to be checked.
      return SetFirstTreeFileAside(relative, compared, changed) && DeleteFileSetAside(twin, walked);
    // The count is written by the set-aside, so it reaches the row even when the directory is
    // refused for holding entries and the removal is not called.
    case Act::RemoveDir: return SetFirstTreeDirAside(relative, taken.entries) && RemoveDirSetAside(twin);
    case Act::SetFileAside: return SetFirstTreeFileAside(relative, compared, changed);
    // Without a set-aside still pending, this is expected to be refused with NothingPending. That
    // is how a row shows that PutBack forgot the entry as well as moving it.
    case Act::DeleteSetAside: return DeleteFileSetAside(twin, walked);
    case Act::SetDirAside: return SetFirstTreeDirAside(relative, taken.entries);
    case Act::RemoveSetAside: return RemoveDirSetAside(twin);
    // The service's call gives no result, so the step counts as done. A row that ends with PutBack
    // therefore expects done, and its calls and names show whether anything moved.
    case Act::PutBack: PutBackSetAside(); return true;
  }
  // Each case above returns, so no act of the enumeration gets here. The line gives the function a
  // value on the path after the switch.
  return false;
}

// No name of the first tree is an aside name this process made.
bool NoAsideNameOfOurs() {
  // Goes through the whole first tree, not just the directory a step worked in, so an entry
  // forgotten at any depth is found.
  for (const auto& [key, entry] : Fake().first) {
    // The aside form belongs to the last part of a path. A key without a slash, such as "a.txt",
    // lies directly below the root and is taken whole, from position 0.
    const size_t slash = key.rfind('/');
    AsideParts parts;
    // Both conditions are needed: several rows that cannot tell plant the leftover of an earlier
    // process and expect it to stay, so an aside name counts here only if its maker is the fake's
    // own process.
    if (ParseAsideName(key.substr(slash == std::string::npos ? 0 : slash + 1), parts) &&
        parts.maker == Fake().self) {
      return false;
    }
  }
  return true;
}

// Has no members: what a row starts from is set by PlantFake and its arrange, and the rest of the
// state is in the fake and the service.
class Protocol : public testing::TestWithParam<Row> {};

// Runs one row: plant, arrange, hold, then the steps, then every reading compared with the row.
// The readings are EXPECTs, so one wrong outcome still lets the others be reported, which shows
// how far the protocol got.
TEST_P(Protocol, Outcome) {
  const Row& row = GetParam();
  // Comes first because the arranging works on planted entries: it marks them through
  // Fake().first, and a mark set before its entry was planted would have nothing to belong to.
  PlantFake(row.first, row.second.value_or(row.first));
  // An std::function that holds nothing throws when called, and many rows give none.
  if (row.arrange) row.arrange();
  // The roots are read from the fake after the arranging, which may have replaced them. If the
  // hold fails, the steps would test nothing, so the row ends here.
  ASSERT_TRUE(HoldFirstTree(Fake().param1Root, Fake().param2Root));
  // Taken after the arranging and before the first step, so that it shows the tree exactly as the
  // steps find it. Rows marked cannotTell must end with this same text.
  const std::string before = FirstTreeNames();
  // Drops the calls made while the trees were being held. Without this, the looks the hold makes
  // would stand in front of the steps' own and each row naming such a look would have to list
  // them.
  FakeCalls().clear();
  Taken taken;
  // Overwritten by each step, so the value left after the loop is the last step's.
  bool done = false;
  // Does not break off at a failure: ForTheRestOfTheRun needs the third step to run after the
  // second was refused.
  for (const Step& step : row.steps) {
    done = Take(step, taken);
    // The sweep asks after each change that did not go through.
    if (!done && step.act != Act::Open && step.act != Act::OpenWithWalked) taken.stopsTold += FirstTreeJustStopped();
  }
  // Read straight after the steps, before the calls further down can note an error of their own.
  const int error = LastSystemError();
  EXPECT_EQ(done, row.done);
  // After a success the noted error means nothing: it may be left over from an earlier failed step
  // or from a look whose failure the protocol got over, such as the missing name before a leftover
  // came back.
  if (!row.done) {
    EXPECT_EQ(ErrorText(error), ErrorText(row.error));
  }
  // The row's own list decides which primitives are looked at, and then content, order and number
  // of those calls must all agree.
  EXPECT_EQ(Watched(row.calls), row.calls);
  // Checked beside the calls because the two can disagree: a call list shows what was asked for,
  // the names show what the tree was left with, for instance when a scripted move back fails.
  EXPECT_EQ(FirstTreeNames(), row.names);
  EXPECT_EQ(taken.entries, row.entries);
  EXPECT_EQ(taken.stopsTold, row.stopsTold);
  // The notice must be used up by now. It is also how a stop raised during an open would be
  // noticed, since the loop does not ask after opens.
  EXPECT_FALSE(FirstTreeJustStopped());
  EXPECT_EQ(taken.mayBeSecond, row.mayBeSecond);
  std::string broughtBack;
  // Each call hands over one path until it returns false, so the loop also empties the service's
  // list. The blank goes before each path but the first, which matches Row::broughtBack without a
  // trailing blank.
  for (std::string path; FirstTreeBroughtBack(path);) broughtBack += (broughtBack.empty() ? "" : " ") + path;
  EXPECT_EQ(broughtBack, row.broughtBack);
  std::string leftAside;
  // The result is not checked here because the string tells enough: it starts empty, and a row
  // where nothing waits expects it empty.
  FirstTreeEntryLeftAside(leftAside);
  EXPECT_EQ(leftAside, row.leftAside);
  // Asked a second time to show that the path is told once and that no second entry was left
  // aside.
  EXPECT_FALSE(FirstTreeEntryLeftAside(leftAside));
  // The stricter rule for rows where something could not be told: the tree must read as it did
  // before the steps, whatever the row's own names say, so a mistake in writing the row cannot
  // hide an entry that moved.
  if (row.cannotTell) {
    EXPECT_EQ(FirstTreeNames(), before);
    // Adds to the comparison above that the unchanged tree holds no aside name of this process,
    // which would be wrong even if it had been planted.
    EXPECT_TRUE(NoAsideNameOfOurs()) << FirstTreeNames();
  }
}

// The name generator handed to INSTANTIATE_TEST_SUITE_P. With it a test is called
// File/Protocol.Outcome/ReadOnlyComesBack and can be picked by that name. Without it the rows
// would be numbered, and adding one would shift the rest.
std::string RowName(const testing::TestParamInfo<Row>& info) { return info.param.name; }

// Answers that make a call's look find something else.
Outcome MovedFileIs(std::function<void(MovedFile&)> change) {
  // For OpenMovedFile, whose answer fills in moved. The edit starts from the values the fake
  // already gave, which is why a row can write "modified += 1" and leave everything else true. The
  // function is captured by value because the outcome is used long after this helper has returned.
  return Edits([change](FakeAnswer& answer) { change(*answer.moved); });
}
Outcome LookFinds(std::function<void(EntryLook&)> change) {
  // The same for LookAtEntry, whose answer fills in look. Used on its first call it falsifies the
  // look before the move, and on its second the look at the entry once aside.
  return Edits([change](FakeAnswer& answer) { change(*answer.look); });
}
Outcome ReachedAs(Reach reach) {
  // The same for ReachDir and its directory's reach. The directory is still reached, unlike with
  // Fails, so the protocol itself has to refuse it, with InSecondTree.
  return Edits([reach](FakeAnswer& answer) { answer.dir->reach = reach; });
}

// The aside name name gets from the fake's own process, at attempt, in room bytes.
std::string Aside(const std::string& name, int attempt = 0, size_t room = 255) {
  // Uses a fresh FakeTrees and not Fake(), because the tables are built at start-up, before any
  // row has planted its trees. Attempt 0 is the first name tried, and
  // EveryAsideNameTakenChangesNothing lists attempts 0 to 7. The room chooses the form: with 26
  // bytes the long one for a.txt, which takes 27, gives way to the short one.
  return AsideName(name, room, FakeTrees{}.self, attempt);
}

// The aside name a process that ran before (number 7, started at 0x10) gave name.
const AsideMaker Earlier{7, 0x10};
std::string Left(const std::string& name, const AsideMaker& maker = Earlier, int attempt = 0, size_t room = 255) {
  // Differs from Aside in the maker alone. Both go through AsideName, so a planted leftover
  // carries a check that fits its name, and a row that wants a wrong check has to spell the name
  // out.
  return AsideName(name, room, maker, attempt);
}

// Used while the tables below are being built. Objects of one source file are initialized in the
// order they are defined, so it has to stay above FileRows: below it, the rows would read a string
// not yet constructed.
const std::string AsideOfA = Aside("a.txt");

// ---------------------------------------------------------------------------------------------
// A file: set aside, then deleted

const std::vector<Row> FileRows = {
    {.name = "GoesWhenEveryLookAllowsIt",
     .first = "a.txt",
     .steps = {{Act::DeleteFile, "a.txt"}},
     .done = true,
     .calls = {"IsParam1RootStillAsNamed()", "ReachDir(.)", "IsHeldHere(a.txt)", "MoveEntryAside(.,a.txt," + AsideOfA + ")",
               "WalkedFileStays(/new/a.txt)", "OpenMovedFile(.," + AsideOfA + ")",
               "DeleteMovedFile(.," + AsideOfA + ")", "CloseMovedFile(" + AsideOfA + ")", "WalkedFileLetGo()"},
     .names = "old/"},
    {.name = "GoesInItsOwnDirectory",
     .first = "sub/ sub/a.txt",
     .steps = {{Act::DeleteFile, "sub/a.txt"}},
     .done = true,
     .calls = {"ReachDir(sub)", "MoveEntryAside(sub,a.txt," + AsideOfA + ")", "WalkedFileStays(/new/sub/a.txt)",
               "DeleteMovedFile(sub," + AsideOfA + ")"},
     .names = "old/ old/sub/"},
    {.name = "HeldHereIsRefusedBeforeTheMove",
     .first = "a.txt",
     .arrange = [] { Fake().first["a.txt"].held = true; },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::Held),
     .calls = {"IsHeldHere(a.txt)", "Refuse(Held)"},
     .names = "old/ old/a.txt"},
    {.name = "ItsOwnSpellingUnknownStays",
     // Where names may alias, the name the directory lists the file under is what a move back
     // restores: one that cannot be told keeps the file where it is.
     .first = "a.txt",
     .arrange =
         [] {
           // Turns on the question scripted next, whether the directory lists the file under the
           // very spelling asked for. The number given to Script is the call of that primitive it
           // answers, so 1 is the first, and later calls are left to the fake.
           Fake().namesMayAlias = true;
           Script("IsListedAs", 1, Answers(Fact::Unknown));
         },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::CannotTell),
     .calls = {"IsListedAs(.,a.txt)", "Refuse(CannotTell)"},
     .names = "old/ old/a.txt",
     .cannotTell = true},
    {.name = "RewrittenInPlaceBeforeTheMoveStays",
     // The same size and the modification time set back (cp --preserve=timestamps, touch -r):
     // only the status change time tells.
     .first = "a.txt",
     .arrange = [] { Script("LookAtFile", 1, Edits([](FakeAnswer& a) { *a.changed += 1; })); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::Changed),
     .calls = {"LookAtFile(.,a.txt)", "Refuse(Changed)"},
     .names = "old/ old/a.txt",
     .cannotTell = true},
    {.name = "AnotherFileAtTheNameBeforeTheMoveStays",
     .first = "a.txt",
     .arrange = [] { Script("LookAtFile", 1, Edits([](FakeAnswer& a) { a.id->index += 1000; })); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::Changed),
     .calls = {"LookAtFile(.,a.txt)", "Refuse(Changed)"},
     .names = "old/ old/a.txt",
     .cannotTell = true},
    {.name = "ALookBeforeTheMoveThatFailsKeepsIt",
     .first = "a.txt",
     .arrange = [] { Script("LookAtFile", 1, Fails(EIO)); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = EIO,
     .calls = {"LookAtFile(.,a.txt)"},
     .names = "old/ old/a.txt",
     .cannotTell = true},
    {.name = "WalkedFileChangedComesBack",
     .first = "a.txt",
     .arrange = [] { Script("WalkedFileStays", 1, Answers(false)); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::WalkedFileChanged),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "WalkedFileStays(/new/a.txt)", "Refuse(WalkedFileChanged)",
               "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "MovedEntryNotARegularFileComesBack",
     .first = "a.txt",
     .arrange = [] { Script("OpenMovedFile", 1, MovedFileIs([](MovedFile& f) { f.kind = EntryKind::Other; })); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::NotRegularFile),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "OpenMovedFile(.," + AsideOfA + ")", "Refuse(NotRegularFile)",
               "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "ReadOnlyComesBack",
     .first = "a.txt",
     .arrange = [] { Fake().first["a.txt"].readOnly = true; },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::ReadOnly),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "Refuse(ReadOnly)", "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "ReadOnlyUnknownComesBack",
     .first = "a.txt",
     .arrange = [] { Script("OpenMovedFile", 1, MovedFileIs([](MovedFile& f) { f.readOnly = Fact::Unknown; })); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::CannotTell),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "Refuse(CannotTell)", "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt",
     .cannotTell = true},
    {.name = "HeldOnceAsideComesBack",
     .first = "a.txt",
     .arrange = [] { Script("OpenMovedFile", 1, MovedFileIs([](MovedFile& f) { f.held = Fact::Yes; })); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::Held),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "Refuse(Held)", "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "HeldUnknownComesBack",
     .first = "a.txt",
     .arrange = [] { Script("OpenMovedFile", 1, MovedFileIs([](MovedFile& f) { f.held = Fact::Unknown; })); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::CannotTell),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "Refuse(CannotTell)", "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt",
     .cannotTell = true},
    {.name = "NotTheFileComparedComesBack",
     .first = "a.txt",
     .arrange = [] { Script("OpenMovedFile", 1, MovedFileIs([](MovedFile& f) { f.id.modified += 1; })); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::Changed),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "Refuse(Changed)", "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "LookAsideFailsComesBack",
     .first = "a.txt",
     .arrange = [] { Script("OpenMovedFile", 1, Fails(EIO)); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = EIO,
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "OpenMovedFile(.," + AsideOfA + ")",
               "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt",
     .cannotTell = true},
    {.name = "DeleteFailsComesBack",
     .first = "a.txt",
     .arrange = [] { Script("DeleteMovedFile", 1, Fails(EIO)); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = EIO,
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "DeleteMovedFile(.," + AsideOfA + ")",
               "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "DirectoryUnreachableChangesNothing",
     .first = "sub/ sub/a.txt",
     .arrange = [] { Script("ReachDir", 1, Fails(EACCES)); },
     .steps = {{Act::DeleteFile, "sub/a.txt"}},
     .error = EACCES,
     .calls = {"ReachDir(sub)"},
     .names = "old/ old/sub/ old/sub/a.txt",
     .cannotTell = true},
    {.name = "DirectoryMayBeSecondTreesChangesNothing",
     .first = "sub/ sub/a.txt",
     .arrange = [] { Script("ReachDir", 1, ReachedAs(Reach::MayBeSecond)); },
     .steps = {{Act::DeleteFile, "sub/a.txt"}},
     .error = Refused(Refusal::InSecondTree),
     .calls = {"ReachDir(sub)", "Refuse(InSecondTree)"},
     .names = "old/ old/sub/ old/sub/a.txt",
     .cannotTell = true},
    {.name = "DirectoryReachedAnewForTheChange",
     .first = "sub/ sub/a.txt",
     // Guarded when the file was opened; a mount there since makes it the second tree's.
     .arrange = [] { Script("ReachDir", 2, ReachedAs(Reach::MayBeSecond)); },
     .steps = {{Act::Open, "sub/a.txt"}, {Act::DeleteFile, "sub/a.txt"}},
     .error = Refused(Refusal::InSecondTree),
     .calls = {"ReachDir(sub)", "OpenEntry(sub,a.txt)", "ReachDir(sub)", "Refuse(InSecondTree)"},
     .names = "old/ old/sub/ old/sub/a.txt"},
    {.name = "AsideNameTakenTakesTheNextAttempt",
     .first = "a.txt " + AsideOfA,
     .second = "a.txt",
     .steps = {{Act::DeleteFile, "a.txt"}},
     .done = true,
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "MoveEntryAside(.,a.txt," + Aside("a.txt", 1) + ")",
               "DeleteMovedFile(.," + Aside("a.txt", 1) + ")"},
     .names = "old/ old/" + AsideOfA},
    {.name = "EveryAsideNameTakenChangesNothing",
     .first = "a.txt",
     .arrange = [] { ScriptFrom("MoveEntryAside", 1, Fails(EEXIST)); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = EEXIST,
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "MoveEntryAside(.,a.txt," + Aside("a.txt", 1) + ")",
               "MoveEntryAside(.,a.txt," + Aside("a.txt", 2) + ")", "MoveEntryAside(.,a.txt," + Aside("a.txt", 3) + ")",
               "MoveEntryAside(.,a.txt," + Aside("a.txt", 4) + ")", "MoveEntryAside(.,a.txt," + Aside("a.txt", 5) + ")",
               "MoveEntryAside(.,a.txt," + Aside("a.txt", 6) + ")", "MoveEntryAside(.,a.txt," + Aside("a.txt", 7) + ")"},
     .names = "old/ old/a.txt"},
    {.name = "MoveAsideFailsTriesNoOtherName",
     .first = "a.txt",
     .arrange = [] { Script("MoveEntryAside", 1, Fails(EIO)); },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = EIO,
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")"},
     .names = "old/ old/a.txt"},
    {.name = "ShortAsideFormWhereTheLongOneCannotFit",
     .first = "a.txt",
     // ".tolvarin-42-5eed-" and the check take 27 bytes; ".tv-42-5eed-" and the check 21.
     .arrange = [] { Fake().nameRoom = 26; },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .done = true,
     .calls = {"MoveEntryAside(.,a.txt," + Aside("a.txt", 0, 26) + ")", "DeleteMovedFile(.," + Aside("a.txt", 0, 26) + ")"},
     .names = "old/"},
    {.name = "NoRoomForAnAsideName",
     .first = "a.txt",
     .arrange = [] { Fake().nameRoom = 6; },
     .steps = {{Act::DeleteFile, "a.txt"}},
     .error = Refused(Refusal::NameTooLong),
     .calls = {"Refuse(NameTooLong)"},
     .names = "old/ old/a.txt"},
    {.name = "MoveBackFailsLeavesItAsideWhole",
     .first = "a.txt",
     .arrange =
         [] {
           // Two things go wrong in turn. The mark makes the protocol refuse the file once it is
           // aside, and the first MoveEntry, which is the move back, then finds the old name
           // taken. The file ends under its aside name, still whole, and its path is told.
           Fake().first["a.txt"].readOnly = true;
           Script("MoveEntry", 1, Fails(EEXIST));
         },
     .steps = {{Act::DeleteFile, "a.txt"}},
     // The refusal's reason, not the failed move back's.
     .error = Refused(Refusal::ReadOnly),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "Refuse(ReadOnly)", "MoveEntry(.," + AsideOfA + ",a.txt)"},
     .names = "old/ old/" + AsideOfA,
     .leftAside = "/old/" + AsideOfA},
    {.name = "PathsLeavingTheRootAreRefused",
     .first = "a.txt",
     .steps = {{Act::DeleteFile, ""}, {Act::DeleteFile, "../a.txt"}},
     .error = Refused(Refusal::NotBelowRoot),
     .calls = {"Refuse(NotBelowRoot)", "Refuse(NotBelowRoot)"},
     .names = "old/ old/a.txt"},
    {.name = "PutBackAfterTheSetAside",
     .first = "a.txt",
     .steps = {{Act::SetFileAside, "a.txt"}, {Act::PutBack, ""}, {Act::DeleteSetAside, "a.txt"}},
     .error = Refused(Refusal::NothingPending),
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "MoveEntry(.," + AsideOfA + ",a.txt)", "Refuse(NothingPending)"},
     .names = "old/ old/a.txt"},
    {.name = "PutBackAfterTheDeletionMovesNothing",
     .first = "a.txt",
     .steps = {{Act::DeleteFile, "a.txt"}, {Act::PutBack, ""}},
     .done = true,
     .calls = {"MoveEntryAside(.,a.txt," + AsideOfA + ")", "DeleteMovedFile(.," + AsideOfA + ")"},
     .names = "old/"},
};
// The prefix keeps this table's tests apart from the others': ItsOwnSpellingUnknownStays stands
// both here and among the directories. A table without such a line would compile and never run.
INSTANTIATE_TEST_SUITE_P(File, Protocol, testing::ValuesIn(FileRows), RowName);

// ---------------------------------------------------------------------------------------------
// A directory: set aside, then removed

const std::string AsideOfSub = Aside("sub");

// Unlike a file, a directory is counted before it is moved, so one that holds entries never leaves
// its name. It is looked at twice, once under its own name and once aside, and both looks must
// show the same directory. Hence the scripts: LookAtEntry's call 1 is the look before the move and
// ends in nothing moved, call 2 is the look aside and ends in a move back.
const std::vector<Row> DirRows = {
    {.name = "GoesWhenEmpty",
     .first = "sub/",
     .steps = {{Act::RemoveDir, "sub"}},
     .done = true,
     .calls = {"IsParam1RootStillAsNamed()", "ReachDir(.)", "DirMayBeSecondTree(sub)", "LookAtEntry(.,sub)",
               "CountEntries(.,sub)", "MoveEntryAside(.,sub," + AsideOfSub + ")", "TwinStillThere(/new/sub)",
               "LookAtEntry(.," + AsideOfSub + ")", "RemoveMovedDir(.," + AsideOfSub + ")"},
     .names = "old/"},
    {.name = "ItsOwnSpellingUnknownStays",
     .first = "sub/",
     .arrange =
         [] {
           // The file table's rule held for directories: the spelling to restore must be known
           // before the move, so the refusal comes with no MoveEntryAside in the calls.
           Fake().namesMayAlias = true;
           Script("IsListedAs", 1, Answers(Fact::Unknown));
         },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::CannotTell),
     .calls = {"IsListedAs(.,sub)", "Refuse(CannotTell)"},
     .names = "old/ old/sub/",
     .cannotTell = true},
    {.name = "HoldingEntriesIsNeverMoved",
     .first = "sub/ sub/x sub/y/ sub/.hidden",
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::NotEmpty),
     .calls = {"CountEntries(.,sub)", "Refuse(NotEmpty)"},
     .names = "old/ old/sub/ old/sub/.hidden old/sub/x old/sub/y/",
     .entries = 3},
    {.name = "CountFailsChangesNothing",
     .first = "sub/",
     .arrange = [] { Script("CountEntries", 1, Fails(EIO)); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = EIO,
     .calls = {"CountEntries(.,sub)"},
     .names = "old/ old/sub/",
     .cannotTell = true},
    {.name = "TwinGoneComesBack",
     .first = "sub/",
     .second = "",
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::TwinGone),
     .calls = {"MoveEntryAside(.,sub," + AsideOfSub + ")", "TwinStillThere(/new/sub)", "Refuse(TwinGone)",
               "MoveEntry(.," + AsideOfSub + ",sub)"},
     .names = "old/ old/sub/"},
    {.name = "AnotherEntryAsideComesBack",
     .first = "sub/",
     .arrange = [] { Script("LookAtEntry", 2, LookFinds([](EntryLook& look) { look.mark.index += 1000; })); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::Changed),
     .calls = {"LookAtEntry(.,sub)", "MoveEntryAside(.,sub," + AsideOfSub + ")", "LookAtEntry(.," + AsideOfSub + ")",
               "Refuse(Changed)", "MoveEntry(.," + AsideOfSub + ",sub)"},
     .names = "old/ old/sub/"},
    {.name = "NoDirectoryAsideComesBack",
     .first = "sub/",
     .arrange =
         [] { Script("LookAtEntry", 2, LookFinds([](EntryLook& look) { look.kind = EntryKind::RegularFile; })); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::Changed),
     .calls = {"MoveEntryAside(.,sub," + AsideOfSub + ")", "Refuse(Changed)", "MoveEntry(.," + AsideOfSub + ",sub)"},
     .names = "old/ old/sub/"},
    {.name = "LookAsideFailsComesBack",
     .first = "sub/",
     .arrange = [] { Script("LookAtEntry", 2, Fails(EIO)); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = EIO,
     .calls = {"MoveEntryAside(.,sub," + AsideOfSub + ")", "MoveEntry(.," + AsideOfSub + ",sub)"},
     .names = "old/ old/sub/",
     .cannotTell = true},
    {.name = "LookFailsChangesNothing",
     .first = "sub/",
     .arrange = [] { Script("LookAtEntry", 1, Fails(EIO)); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = EIO,
     .calls = {"LookAtEntry(.,sub)"},
     .names = "old/ old/sub/",
     .cannotTell = true},
    {.name = "LinkIsNotRemoved",
     .first = "sub@",
     .second = "sub/",
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::IsLink),
     .calls = {"LookAtEntry(.,sub)", "Refuse(IsLink)"},
     .names = "old/ old/sub"},
    {.name = "FileIsNotRemoved",
     .first = "sub",
     .second = "sub/",
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::NotADirectory),
     .calls = {"LookAtEntry(.,sub)", "Refuse(NotADirectory)"},
     .names = "old/ old/sub"},
    {.name = "CurrentDirectoryIsNotRemoved",
     .first = "sub/",
     .arrange = [] { Fake().first["sub"].currentDir = true; },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::CurrentDir),
     .calls = {"LookAtEntry(.,sub)", "Refuse(CurrentDir)"},
     .names = "old/ old/sub/"},
    {.name = "CurrentDirectoryUnknownChangesNothing",
     .first = "sub/",
     .arrange =
         [] { Script("LookAtEntry", 1, LookFinds([](EntryLook& look) { look.isCurrentDir = Fact::Unknown; })); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::CannotTell),
     .calls = {"LookAtEntry(.,sub)", "Refuse(CannotTell)"},
     .names = "old/ old/sub/",
     .cannotTell = true},
    {.name = "SecondTreesDirectoryIsNotRemoved",
     .first = "sub/",
     .arrange = [] { Fake().first["sub"].inSecondTree = true; },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::InSecondTree),
     .calls = {"DirMayBeSecondTree(sub)", "Refuse(InSecondTree)"},
     .names = "old/ old/sub/"},
    {.name = "PlaceCannotBeToldChangesNothing",
     .first = "sub/",
     .arrange = [] { Script("DirMayBeSecondTree", 1, Answers(true)); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::InSecondTree),
     .calls = {"DirMayBeSecondTree(sub)", "Refuse(InSecondTree)"},
     .names = "old/ old/sub/",
     .cannotTell = true},
    {.name = "ParentUnreachableChangesNothing",
     .first = "a/ a/sub/",
     .arrange = [] { Script("ReachDir", 1, Fails(EACCES)); },
     .steps = {{Act::RemoveDir, "a/sub"}},
     .error = EACCES,
     .calls = {"ReachDir(a)"},
     .names = "old/ old/a/ old/a/sub/",
     .cannotTell = true},
    {.name = "ParentMayBeSecondTreesChangesNothing",
     .first = "a/ a/sub/",
     .arrange = [] { Script("ReachDir", 1, ReachedAs(Reach::MayBeSecond)); },
     .steps = {{Act::RemoveDir, "a/sub"}},
     .error = Refused(Refusal::InSecondTree),
     .calls = {"ReachDir(a)", "Refuse(InSecondTree)"},
     .names = "old/ old/a/ old/a/sub/",
     .cannotTell = true},
    {.name = "ShortNameOfAnotherDirectoryIsNotRemoved",
     .first = "longdirname/=LONGDI~1",
     .second = "LONGDI~1/",
     .arrange = [] { Fake().namesMayAlias = true; },
     .steps = {{Act::RemoveDir, "LONGDI~1"}},
     .error = Refused(Refusal::NotOwnName),
     .calls = {"LookAtEntry(.,LONGDI~1)", "IsOwnName(.,LONGDI~1)", "Refuse(NotOwnName)"},
     .names = "old/ old/longdirname/"},
    {.name = "ShortNameUnknownChangesNothing",
     .first = "sub/",
     .arrange =
         [] {
           // Makes the protocol ask whether the name is the entry's own or another entry's short
           // one. Removing a directory through a short name could hit one the second tree never
           // paired, so an answer that cannot be had counts as a refusal.
           Fake().namesMayAlias = true;
           Script("IsOwnName", 1, Answers(Fact::Unknown));
         },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::CannotTell),
     .calls = {"IsOwnName(.,sub)", "Refuse(CannotTell)"},
     .names = "old/ old/sub/",
     .cannotTell = true},
    {.name = "OwnShortNameGoes",
     .first = "sub/",
     .arrange = [] { Fake().namesMayAlias = true; },
     .steps = {{Act::RemoveDir, "sub"}},
     .done = true,
     .calls = {"IsOwnName(.,sub)", "MoveEntryAside(.,sub," + AsideOfSub + ")", "RemoveMovedDir(.," + AsideOfSub + ")"},
     .names = "old/"},
    {.name = "UnmovableRemovedInPlace",
     .first = "sub/",
     .arrange =
         [] {
           // EXDEV is what a rename gives when the two names are not on the same mounted file
           // system. The protocol then asks MayRemoveInPlace, passing it this error, before it
           // does anything else.
           Script("MoveEntryAside", 1, Fails(EXDEV));
           // Needed for the row to succeed: the row after this one scripts the failed move alone
           // and expects EXDEV back with the directory untouched. Once allowed, the twin check and
           // the second look are still made, now under the directory's own name, and
           // RemoveMovedDir is given "sub" itself.
           Script("MayRemoveInPlace", 1, Answers(true));
         },
     .steps = {{Act::RemoveDir, "sub"}},
     .done = true,
     .calls = {"LookAtEntry(.,sub)", "MoveEntryAside(.,sub," + AsideOfSub + ")",
               "MayRemoveInPlace(.," + std::to_string(EXDEV) + ")", "TwinStillThere(/new/sub)", "LookAtEntry(.,sub)",
               "RemoveMovedDir(.,sub)"},
     .names = "old/"},
    {.name = "UnmovableNotRemovableInPlaceChangesNothing",
     .first = "sub/",
     .arrange = [] { Script("MoveEntryAside", 1, Fails(EXDEV)); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = EXDEV,
     .calls = {"MoveEntryAside(.,sub," + AsideOfSub + ")", "MayRemoveInPlace(.," + std::to_string(EXDEV) + ")"},
     .names = "old/ old/sub/"},
    {.name = "InPlaceTwinGoneStays",
     .first = "sub/",
     .second = "",
     .arrange =
         [] {
           // The same way in as UnmovableRemovedInPlace, but with an empty second tree, so the
           // twin check fails. The directory never left its name, so the calls must show no
           // MoveEntry after the refusal.
           Script("MoveEntryAside", 1, Fails(EXDEV));
           Script("MayRemoveInPlace", 1, Answers(true));
         },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::TwinGone),
     .calls = {"MoveEntryAside(.,sub," + AsideOfSub + ")", "TwinStillThere(/new/sub)", "Refuse(TwinGone)"},
     .names = "old/ old/sub/"},
    {.name = "MoveBackFailsLeavesItAside",
     .first = "sub/",
     .second = "",
     .arrange = [] { Script("MoveEntry", 1, Fails(EIO)); },
     .steps = {{Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::TwinGone),
     .calls = {"MoveEntryAside(.,sub," + AsideOfSub + ")", "Refuse(TwinGone)", "MoveEntry(.," + AsideOfSub + ",sub)"},
     .names = "old/ old/" + AsideOfSub + "/",
     .leftAside = "/old/" + AsideOfSub},
    {.name = "PutBackAfterTheSetAside",
     .first = "sub/",
     .steps = {{Act::SetDirAside, "sub"}, {Act::PutBack, ""}, {Act::RemoveSetAside, "sub"}},
     .error = Refused(Refusal::NothingPending),
     .calls = {"MoveEntryAside(.,sub," + AsideOfSub + ")", "MoveEntry(.," + AsideOfSub + ",sub)", "Refuse(NothingPending)"},
     .names = "old/ old/sub/"},
};
// Under the prefix Dir, rows such as ItsOwnSpellingUnknownStays and PutBackAfterTheSetAside can
// carry the same names as in the file table.
INSTANTIATE_TEST_SUITE_P(Dir, Protocol, testing::ValuesIn(DirRows), RowName);

// ---------------------------------------------------------------------------------------------
// The first root itself, emptied

const std::string AsideOfRoot = Aside("old");

// The root is an entry of its parent, so the calls name ".." as the directory and "old" as the
// entry, and the parent is reached by path with ReachDirAt. The look at "old" is also compared
// with HeldRootMark, the mark of the root held from the start: another directory now standing at
// that name is refused as Changed before any move.
const std::vector<Row> RootRows = {
    {.name = "GoesWhenEmpty",
     .first = "",
     .steps = {{Act::RemoveDir, ""}},
     .done = true,
     .calls = {"IsParam1RootStillAsNamed()", "ReachDirAt(/)", "DirMayBeSecondTree(.)", "LookAtEntry(..,old)",
               "HeldRootMark()", "CountEntries(..,old)", "MoveEntryAside(..,old," + AsideOfRoot + ")",
               "TwinStillThere(/new/)", "LookAtEntry(..," + AsideOfRoot + ")",
               "RemoveMovedDir(..," + AsideOfRoot + ")"},
     .names = ""},
    {.name = "NothingChangesOnceItIsGone",
     .first = "",
     .steps = {{Act::RemoveDir, ""}, {Act::RemoveDir, ""}},
     .error = Refused(Refusal::FirstRootMoved),
     .calls = {"IsParam1RootStillAsNamed()", "MoveEntryAside(..,old," + AsideOfRoot + ")",
               "RemoveMovedDir(..," + AsideOfRoot + ")", "Refuse(FirstRootMoved)"},
     .names = ""},
    {.name = "MarkNoLongerTheRootHeld",
     .first = "",
     .arrange = [] { Script("LookAtEntry", 1, LookFinds([](EntryLook& look) { look.mark.index += 1000; })); },
     .steps = {{Act::RemoveDir, ""}},
     .error = Refused(Refusal::Changed),
     .calls = {"LookAtEntry(..,old)", "HeldRootMark()", "Refuse(Changed)"},
     .names = "old/"},
    {.name = "FileSystemRootIsNotRemoved",
     .first = "",
     .arrange =
         [] {
           // Both are changed together, because a file system's root has no name in a parent. The
           // hold comes after this and is given "/". The refusal follows the check of the root's
           // place directly, with no parent reached and nothing moved, and the names at the end
           // read "/".
           Fake().param1Root = "/";
           Fake().rootName.clear();
         },
     .steps = {{Act::RemoveDir, ""}},
     .error = Refused(Refusal::FileSystemRoot),
     .calls = {"IsParam1RootStillAsNamed()", "Refuse(FileSystemRoot)"},
     .names = "/"},
    {.name = "ParentUnreachableChangesNothing",
     .first = "",
     .arrange = [] { Script("ReachDirAt", 1, Fails(EACCES)); },
     .steps = {{Act::RemoveDir, ""}},
     .error = EACCES,
     .calls = {"ReachDirAt(/)"},
     .names = "old/",
     .cannotTell = true},
    {.name = "HoldingEntriesIsNeverMoved",
     .first = "a.txt",
     .steps = {{Act::RemoveDir, ""}},
     .error = Refused(Refusal::NotEmpty),
     .calls = {"CountEntries(..,old)", "Refuse(NotEmpty)"},
     .names = "old/ old/a.txt",
     .entries = 1},
    {.name = "CurrentDirectoryIsNotRemoved",
     .first = "",
     .arrange = [] { Fake().first[""].currentDir = true; },
     .steps = {{Act::RemoveDir, ""}},
     .error = Refused(Refusal::CurrentDir),
     .calls = {"Refuse(CurrentDir)"},
     .names = "old/"},
    {.name = "SecondTreesIsNotRemoved",
     .first = "",
     .arrange = [] { Fake().first[""].inSecondTree = true; },
     .steps = {{Act::RemoveDir, ""}},
     .error = Refused(Refusal::InSecondTree),
     .calls = {"DirMayBeSecondTree(.)", "Refuse(InSecondTree)"},
     .names = "old/"},
    {.name = "TwinGoneComesBack",
     .first = "",
     .arrange = [] { Script("TwinStillThere", 1, Answers(false)); },
     .steps = {{Act::RemoveDir, ""}},
     .error = Refused(Refusal::TwinGone),
     .calls = {"MoveEntryAside(..,old," + AsideOfRoot + ")", "TwinStillThere(/new/)", "Refuse(TwinGone)",
               "MoveEntry(..," + AsideOfRoot + ",old)"},
     .names = "old/"},
    {.name = "PutBackAfterTheSetAside",
     .first = "",
     .steps = {{Act::SetDirAside, ""}, {Act::PutBack, ""}},
     .done = true,
     .calls = {"MoveEntryAside(..,old," + AsideOfRoot + ")", "MoveEntry(..," + AsideOfRoot + ",old)"},
     .names = "old/"},
};
// With the prefix Root, GoesWhenEmpty and TwinGoneComesBack can stand here as well as among the
// directories.
INSTANTIATE_TEST_SUITE_P(Root, Protocol, testing::ValuesIn(RootRows), RowName);

// ---------------------------------------------------------------------------------------------
// Opening a counterpart, and the leftovers of killed runs

// abcdefghijklmnop.txt's aside name in 32 bytes, which hold its first eight: ".tolvarin-7-10-",
// the check and a hyphen take 24.
const std::string CutAside = Left("abcdefghijklmnop.txt", Earlier, 0, 32);

// When the name is missing, the open lists its directory once and looks for a leftover whose check
// fits that name. The leftover is moved back if its maker no longer runs and it is not a link, and
// then the open is made again, so OpenEntry appears twice in those rows. When it has to stay, the
// error remains the first open's ENOENT, whatever stopped the search.
const std::vector<Row> OpenRows = {
    {.name = "OpensUnderItsOwnName",
     .first = "a.txt",
     .steps = {{Act::Open, "a.txt"}},
     .done = true,
     .calls = {"OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "SecondTreesPlaceIsSaid",
     .first = "sub/ sub/a.txt",
     .arrange = [] { Fake().first["sub"].inSecondTree = true; },
     .steps = {{Act::Open, "sub/a.txt"}},
     .done = true,
     .calls = {"ReachDir(sub)", "OpenEntry(sub,a.txt)"},
     .names = "old/ old/sub/ old/sub/a.txt",
     .mayBeSecond = true},
    {.name = "UnreachableDirectoryLooksForNoLeftovers",
     .first = "sub/ sub/" + Left("a.txt"),
     .second = "sub/ sub/a.txt",
     .arrange = [] { ScriptFrom("ReachDir", 1, Fails(EACCES)); },
     .steps = {{Act::Open, "sub/a.txt"}},
     .error = EACCES,
     .calls = {"ReachDir(sub)"},
     .names = "old/ old/sub/ old/sub/" + Left("a.txt"),
     .cannotTell = true},
    {.name = "ShortNameOfAnotherFileIsNotOpened",
     .first = "photograph.jpeg=PHOTOG~1.JPE",
     .second = "PHOTOG~1.JPE",
     .arrange = [] { Fake().namesMayAlias = true; },
     .steps = {{Act::Open, "PHOTOG~1.JPE"}},
     .error = Refused(Refusal::NotOwnName),
     .calls = {"IsOwnName(.,PHOTOG~1.JPE)", "Refuse(NotOwnName)"},
     .names = "old/ old/photograph.jpeg"},
    {.name = "ShortNameUnknownIsNotOpened",
     .first = "a.txt",
     .arrange =
         [] {
           // With aliasing possible, the name is checked before the open, and "cannot tell" is
           // treated like "no": the file is not opened, since what would be compared might be
           // another file. Compare OwnShortNameOpens, where the same question is answered and
           // OpenEntry follows.
           Fake().namesMayAlias = true;
           Script("IsOwnName", 1, Answers(Fact::Unknown));
         },
     .steps = {{Act::Open, "a.txt"}},
     .error = Refused(Refusal::CannotTell),
     .calls = {"IsOwnName(.,a.txt)", "Refuse(CannotTell)"},
     .names = "old/ old/a.txt",
     .cannotTell = true},
    {.name = "OwnShortNameOpens",
     .first = "a.txt",
     .arrange = [] { Fake().namesMayAlias = true; },
     .steps = {{Act::Open, "a.txt"}},
     .done = true,
     .calls = {"IsOwnName(.,a.txt)", "OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "LeftoverOfARunningProcessStays",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Fake().running = {{7, 0x10}}; },
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtProcess(7)"},
     .names = "old/ old/" + Left("a.txt")},
    {.name = "LeftoverOfAProcessThatMayRunStays",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Script("LookAtProcess", 1, Answers(Fact::Unknown)); },
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtProcess(7)"},
     .names = "old/ old/" + Left("a.txt"),
     .cannotTell = true},
    {.name = "LeftoverOfAProcessWhoseStartCannotBeHadStays",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Fake().running = {{7, 0}}; },
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtProcess(7)"},
     .names = "old/ old/" + Left("a.txt"),
     .cannotTell = true},
    {.name = "LeftoverOfAMakerThatCouldNotTellItsStartStays",
     // Any process of the number may be the maker.
     .first = Left("a.txt", AsideMaker{7, 0}),
     .second = "a.txt",
     .arrange = [] { Fake().running = {{7, 0x99}}; },
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtProcess(7)"},
     .names = "old/ old/" + Left("a.txt", AsideMaker{7, 0}),
     .cannotTell = true},
    {.name = "LeftoverOfANumberGivenToAnotherProcessSinceComesBack",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Fake().running = {{7, 0x99}}; },
     .steps = {{Act::Open, "a.txt"}},
     .done = true,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtProcess(7)", "MoveEntry(.," + Left("a.txt") + ",a.txt)",
               "OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt",
     .broughtBack = "/old/a.txt"},
    {.name = "LeftoverOfAStoppedProcessComesBack",
     .first = Left("a.txt"),
     .second = "a.txt",
     .steps = {{Act::Open, "a.txt"}},
     .done = true,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtProcess(7)", "MoveEntry(.," + Left("a.txt") + ",a.txt)",
               "OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt",
     .broughtBack = "/old/a.txt"},
    {.name = "LeftoverOfALaterAttemptComesBack",
     .first = Left("a.txt", Earlier, 5),
     .second = "a.txt",
     .steps = {{Act::Open, "a.txt"}},
     .done = true,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtProcess(7)",
               "MoveEntry(.," + Left("a.txt", Earlier, 5) + ",a.txt)", "OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt",
     .broughtBack = "/old/a.txt"},
    {.name = "UsersNameOfTheAsideFormStays",
     // The form, a process no longer running, the name paired: only the check is not a.txt's.
     .first = ".tolvarin-7-10-0badc0de-a.txt .tolvarin-7-a.txt",
     .second = "a.txt",
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)"},
     .names = "old/ old/.tolvarin-7-10-0badc0de-a.txt old/.tolvarin-7-a.txt"},
    {.name = "LeftoverThatIsALinkStays",
     // A link under an aside name is no entry the program moved aside: it could lead anywhere.
     .first = Left("a.txt") + "@",
     .second = "a.txt",
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtEntry(.," + Left("a.txt") + ")"},
     .names = "old/ old/" + Left("a.txt")},
    {.name = "LeftoverThatCannotBeLookedAtStays",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Script("LookAtEntry", 1, Fails(EIO)); },
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "LookAtEntry(.," + Left("a.txt") + ")"},
     .names = "old/ old/" + Left("a.txt"),
     .cannotTell = true},
    {.name = "LeftoverUnderThisProcessNumberComesBack",
     // An earlier process that had this run's number: it started at another time.
     .first = Left("a.txt", AsideMaker{42, 0x10}),
     .second = "a.txt",
     .steps = {{Act::Open, "a.txt"}},
     .done = true,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)", "MoveEntry(.," + Left("a.txt", AsideMaker{42, 0x10}) + ",a.txt)",
               "OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt",
     .broughtBack = "/old/a.txt"},
    {.name = "WhatThisRunLeftAsideStays",
     // It was told of where it was left; bringing it back is the user's choice.
     .first = AsideOfA,
     .second = "a.txt",
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)"},
     .names = "old/ old/" + AsideOfA},
    {.name = "LeftoverOfAnotherNameStays",
     // Only the leftover of the name being paired comes back: a user's own file may wear an
     // aside name, and nothing pairs it.
     .first = Left("a.txt"),
     .second = "a.txt b.txt",
     .steps = {{Act::Open, "b.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,b.txt)", "ListNames(.)"},
     .names = "old/ old/" + Left("a.txt")},
    {.name = "OneListingServesEveryMissingName",
     .first = Left("a.txt") + " " + Left("c.txt"),
     .second = "a.txt b.txt c.txt",
     .steps = {{Act::Open, "b.txt"}, {Act::Open, "c.txt"}, {Act::Open, "a.txt"}},
     .done = true,
     .calls = {"OpenEntry(.,b.txt)", "ListNames(.)", "OpenEntry(.,c.txt)", "MoveEntry(.," + Left("c.txt") + ",c.txt)",
               "OpenEntry(.,c.txt)", "OpenEntry(.,a.txt)", "MoveEntry(.," + Left("a.txt") + ",a.txt)",
               "OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt old/c.txt",
     .broughtBack = "/old/c.txt /old/a.txt"},
    {.name = "LeftoverInASecondTreesPlaceStays",
     .first = "sub/ sub/" + Left("a.txt"),
     .second = "sub/ sub/a.txt",
     .arrange = [] { Fake().first["sub"].inSecondTree = true; },
     .steps = {{Act::Open, "sub/a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(sub,a.txt)"},
     .names = "old/ old/sub/ old/sub/" + Left("a.txt")},
    {.name = "ListingFailsLeavesLeftovers",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Script("ListNames", 1, Fails(EIO)); },
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)"},
     .names = "old/ old/" + Left("a.txt"),
     .cannotTell = true},
    {.name = "DirectoryLeftAsideComesBackFirst",
     .first = Left("sub") + "/ " + Left("sub") + "/a.txt",
     .second = "sub/ sub/a.txt",
     .steps = {{Act::Open, "sub/a.txt"}},
     .done = true,
     .calls = {"ReachDir(sub)", "ReachDir(sub)", "ReachDir(.)", "ListNames(.)", "MoveEntry(.," + Left("sub") + ",sub)",
               "ReachDir(sub)", "ListNames(sub)", "ReachDir(sub)", "OpenEntry(sub,a.txt)"},
     .names = "old/ old/sub/ old/sub/a.txt",
     .broughtBack = "/old/sub"},
    {.name = "CutLeftoverComesBackOnlyToTheNameItWasCutFrom",
     // Both names begin with the eight bytes the cut aside name holds; its check is one name's.
     .first = CutAside,
     .second = "abcdefghXY.txt abcdefghijklmnop.txt",
     .arrange = [] { Fake().nameRoom = 32; },
     .steps = {{Act::Open, "abcdefghXY.txt"}, {Act::Open, "abcdefghijklmnop.txt"}},
     .done = true,
     .calls = {"OpenEntry(.,abcdefghXY.txt)", "ListNames(.)", "OpenEntry(.,abcdefghijklmnop.txt)", "LookAtProcess(7)",
               "MoveEntry(.," + CutAside + ",abcdefghijklmnop.txt)", "OpenEntry(.,abcdefghijklmnop.txt)"},
     .names = "old/ old/abcdefghijklmnop.txt",
     .broughtBack = "/old/abcdefghijklmnop.txt"},
    {.name = "LeftoverNamingNoPlainNameStays",
     .first = Left(".."),
     .second = "a.txt",
     .steps = {{Act::Open, "a.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,a.txt)", "ListNames(.)"},
     .names = "old/ old/" + Left("..")},
    {.name = "OtherFailuresLookForNoLeftovers",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Script("OpenEntry", 1, Fails(EACCES)); },
     .steps = {{Act::Open, "a.txt"}},
     .error = EACCES,
     .calls = {"ReachDir(.)", "OpenEntry(.,a.txt)"},
     .names = "old/ old/" + Left("a.txt")},
    {.name = "LeftoversLookedForOncePerDirectory",
     .first = "",
     .second = "b.txt c.txt",
     .steps = {{Act::Open, "b.txt"}, {Act::Open, "c.txt"}},
     .error = ENOENT,
     .calls = {"OpenEntry(.,b.txt)", "ListNames(.)", "OpenEntry(.,c.txt)"},
     .names = "old/"},
    {.name = "LeftoverOfAMissingShortNameComesBack",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Fake().namesMayAlias = true; },
     .steps = {{Act::Open, "a.txt"}},
     .done = true,
     .calls = {"IsOwnName(.,a.txt)", "Refuse(NotOwnName)", "ListNames(.)", "MoveEntry(.," + Left("a.txt") + ",a.txt)",
               "IsOwnName(.,a.txt)", "OpenEntry(.,a.txt)"},
     // Where names may alias, a missing name of the 8.3 form is another entry's or none: either
     // way the entry asked for is not there, and a leftover may be, whatever code a back end notes
     // for the refusal.
     .names = "old/ old/a.txt",
     .broughtBack = "/old/a.txt"},
    // The walked file's open, asked for ahead, goes with its counterpart's, and decides first.
    {.name = "TheWalkedFilesOpenGoesWithTheCounterparts",
     .first = "a.txt",
     .steps = {{Act::OpenWithWalked, "a.txt"}},
     .done = true,
     .calls = {"WalkedFileOpened(a.txt)", "OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "AWalkedFileThatCannotBeOpenedLetsItsCounterpartGo",
     .first = "a.txt",
     .arrange = [] { Script("WalkedFileOpened", 1, Fails(EACCES)); },
     .steps = {{Act::OpenWithWalked, "a.txt"}},
     .error = EACCES,
     .calls = {"WalkedFileOpened(a.txt)", "OpenEntry(.,a.txt)", "EntryFileLetGo(/old/a.txt)"},
     .names = "old/ old/a.txt"},
    {.name = "AWalkedFileThatCannotBeOpenedBringsNothingBack",
     .first = Left("a.txt"),
     .second = "a.txt",
     .arrange = [] { Script("WalkedFileOpened", 1, Fails(EACCES)); },
     .steps = {{Act::OpenWithWalked, "a.txt"}},
     .error = ENOENT,
     .calls = {"WalkedFileOpened(a.txt)", "OpenEntry(.,a.txt)"},
     .names = "old/ old/" + Left("a.txt")},
    {.name = "AWalkedFileThatCannotBeOpenedBringsNoDirectoryBack",
     // The counterpart's directory is missing: no open of the counterpart is made, the walked
     // file's still is, before anything is looked for.
     .first = Left("sub") + "/ " + Left("sub") + "/a.txt",
     .second = "sub/ sub/a.txt",
     .arrange = [] { Script("WalkedFileOpened", 1, Fails(EACCES)); },
     .steps = {{Act::OpenWithWalked, "sub/a.txt"}},
     .error = ENOENT,
     .calls = {"ReachDir(sub)", "WalkedFileOpened(sub/a.txt)"},
     .names = "old/ old/" + Left("sub") + "/ old/" + Left("sub") + "/a.txt"},
    {.name = "ALeftoverComesBackOnceTheWalkedFileIsOpen",
     .first = Left("a.txt"),
     .second = "a.txt",
     .steps = {{Act::OpenWithWalked, "a.txt"}},
     .done = true,
     .calls = {"WalkedFileOpened(a.txt)", "OpenEntry(.,a.txt)", "ListNames(.)", "MoveEntry(.," + Left("a.txt") + ",a.txt)",
               "OpenEntry(.,a.txt)"},
     .names = "old/ old/a.txt",
     .broughtBack = "/old/a.txt"},
};
// Of the rows under this prefix, those that plant a leftover are also the ones that hold the aside
// names' form in place: a change to AsideName that ParseAsideName did not follow would leave
// entries of earlier runs where they lie.
INSTANTIATE_TEST_SUITE_P(Open, Protocol, testing::ValuesIn(OpenRows), RowName);

// ---------------------------------------------------------------------------------------------
// The first root shown elsewhere than the place named: nothing more changes

const std::vector<Row> StopRows = {
    {.name = "BeforeTheFirstChange",
     .first = "a.txt sub/ " + Left("b.txt"),
     .second = "a.txt sub/ b.txt",
     .arrange = [] { ScriptFrom("IsParam1RootStillAsNamed", 1, Answers(false)); },
     .steps = {{Act::DeleteFile, "a.txt"}, {Act::RemoveDir, "sub"}, {Act::Open, "b.txt"}},
     .error = ENOENT,
     .calls = {"IsParam1RootStillAsNamed()", "Refuse(FirstRootMoved)", "Refuse(FirstRootMoved)", "OpenEntry(.,b.txt)"},
     .names = "old/ old/" + Left("b.txt") + " old/a.txt old/sub/",
     .stopsTold = 1,
     .cannotTell = true},
    {.name = "ForTheRestOfTheRun",
     .first = "a.txt sub/ sub/b.txt",
     // Asked again, the place would be the one named: once stopped, the run does not ask.
     .arrange = [] { Script("IsParam1RootStillAsNamed", 2, Answers(false)); },
     .steps = {{Act::DeleteFile, "a.txt"}, {Act::DeleteFile, "sub/b.txt"}, {Act::RemoveDir, "sub"}},
     .error = Refused(Refusal::FirstRootMoved),
     .calls = {"IsParam1RootStillAsNamed()", "MoveEntryAside(.,a.txt," + AsideOfA + ")",
               "DeleteMovedFile(.," + AsideOfA + ")", "IsParam1RootStillAsNamed()", "Refuse(FirstRootMoved)",
               "Refuse(FirstRootMoved)"},
     .names = "old/ old/sub/ old/sub/b.txt",
     .stopsTold = 1},
};
// In both rows two changes are refused and one stop is told. The first has the place wrong from
// the start, asks once, and leaves even the leftover of b.txt where it is, so the open ends in
// ENOENT. The second goes wrong at the second question, after a.txt was deleted, and its third
// step is refused without a third question.
INSTANTIATE_TEST_SUITE_P(Stop, Protocol, testing::ValuesIn(StopRows), RowName);

}  // namespace
