// The program's promise on Windows, under the cases only Windows has: files other programs hold
// open under the sharing rules, the read-only attribute, files renamed over or changed by another
// thread while their pair is compared, and names the ANSI path rules read differently from what
// the file system holds (trailing dots and blanks, device names, characters outside the code page,
// paths past MAX_PATH); and, under Wine, what the host does to the trees meanwhile (the first root
// moved into the second tree) or has made in them (links Wine cannot make, to files beyond the
// first tree). Each run drives Tolvarin.exe through its dialogs like the scenario tests;
// each test judges what left the first tree against what the trees held before the run, and
// prints its figures. tests/race_test.cpp, tests/hostile_test.cpp and tests/permission_test.cpp
// are the Linux counterparts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dialog_driver.h"
#include "first_tree/aside_names.h"
#include "scenario_table.h"
#include "win_files.h"

namespace {

// ---- Names and files through the wide functions: what the file system holds, whatever the ANSI
// rules make of it.

std::wstring Wide(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return wide;
}

// The ANSI form of wide; exact is false when the code page cannot hold every character as it is.
std::string Ansi(const std::wstring& wide, bool& exact) {
  exact = true;
  if (wide.empty()) return std::string();
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, &lost);
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), ansi.data(), n,
                      nullptr, &lost);
  exact = !lost;
  return ansi;
}

// The path as the file system names it, with no ANSI rule and no MAX_PATH on the way.
std::wstring Literal(const std::wstring& path) { return L"\\\\?\\" + path; }

void MakeDirW(const std::wstring& path) {
  if (!CreateDirectoryW(Literal(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw std::runtime_error("cannot make a directory (error " + std::to_string(GetLastError()) + ")");
  }
}

void WriteW(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(Literal(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot create a file (error " + std::to_string(GetLastError()) + ")");
  }
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                    written == bytes.size());
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write a file");
}

std::string ReadW(const std::wstring& path) {
  HANDLE h = CreateFileW(Literal(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  std::vector<char> buffer(1 << 20);
  DWORD n = 0;
  while (ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) bytes.append(buffer.data(), n);
  CloseHandle(h);
  return bytes;
}

bool ExistsW(const std::wstring& path) { return GetFileAttributesW(Literal(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The number of names a file has, and which file it is; 0 links when it cannot be opened.
struct Identity {
  DWORD links = 0;
  uint64_t index = 0;
};

Identity IdentityOf(const std::string& path) {
  Identity id;
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    id.links = info.nNumberOfLinks;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(h);
  return id;
}

// ---- Trees before and after a run.

struct Entry {
  std::string bytes;
  bool readOnly = false;
};
using Snapshot = std::map<std::wstring, Entry>;  // relative path (no leading "\") -> file

void Collect(const std::wstring& root, const std::wstring& rel, Snapshot& into) {
  WIN32_FIND_DATAW data;
  const std::wstring dir = rel.empty() ? root : root + L"\\" + rel;
  HANDLE find = FindFirstFileW(Literal(dir + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = rel.empty() ? name : rel + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Collect(root, child, into);
    } else {
      into[child] = Entry{ReadW(root + L"\\" + child), (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0};
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

Snapshot Take(const std::string& root) {
  Snapshot s;
  Collect(Wide(root), L"", s);
  return s;
}

// ---- A run of the program.


const char kDeleted[] = " Ficheiro igual eliminado ";

// The path a deletion line names, or "" for any other line.
std::string DeletedPath(const std::string& line) {
  const size_t at = line.find(kDeleted);
  if (at == std::string::npos || line.find_first_not_of(' ') == at) return std::string();
  return line.substr(at + sizeof kDeleted - 1);
}

std::string Bytes11(size_t n) {
  std::string text = std::to_string(n);
  return std::string(text.size() < 11 ? 11 - text.size() : 0, ' ') + text;
}

struct SweepRun {
  DriveOutcome outcome;
  std::string log;
  std::vector<std::string> lines;
  long sweepStartMs = 0, sweepEndMs = 0;  // the second prompt shown, the times shown

  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool HasDeletionOf(const std::string& path) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return DeletedPath(l) == path; });
  }
  size_t Deletions() const {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return !DeletedPath(l).empty(); }));
  }
};

// How Tolvarin.exe is driven from work on the trees old and neu: every dialog answered with OK.
DriveOptions SweepOptions(const std::string& work, const std::string& old, const std::string& neu,
                          const std::string& consoleDir) {
  DeleteFileA((work + "\\tolvarin.txt").c_str());
  DriveOptions options;
  options.exe = Backslashed(TOLVARIN_EXE);
  options.startDir = work;
  options.outputDir = consoleDir;
  options.exitTimeoutMs = 240000;
  DialogAnswer ok;
  options.answers = {ok, DialogAnswer{DialogAnswer::Ok, true, old}, DialogAnswer{DialogAnswer::Ok, true, neu},
                     ok, ok, ok};
  return options;
}

// Runs Tolvarin.exe from work on the trees old and neu, answering every dialog with OK.
SweepRun Sweep(const std::string& work, const std::string& old, const std::string& neu, const std::string& consoleDir) {
  const DriveOptions options = SweepOptions(work, old, neu, consoleDir);
  SweepRun run;
  run.outcome = DriveProgram(options);
  run.log = ReadBytes(work + "\\tolvarin.txt");
  run.lines = CrLfLines(run.log);
  if (run.outcome.dialogs.size() >= 4) {
    run.sweepStartMs = run.outcome.dialogs[2].shownAfterMs;
    run.sweepEndMs = run.outcome.dialogs[3].shownAfterMs;
  }
  return run;
}

// The checks every run gets: it ended normally through its six dialogs with its summary.
void ExpectOrdinaryEnd(const SweepRun& run) {
  EXPECT_TRUE(run.outcome.started) << run.outcome.failure;
  EXPECT_EQ(run.outcome.failure, "");
  EXPECT_EQ(run.outcome.exitCode, 0) << run.outcome.output << run.outcome.errors;
  EXPECT_EQ(run.outcome.dialogs.size(), 6u) << Transcript(run.outcome);
  EXPECT_EQ(run.outcome.errors, "");
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().rfind("Vistos: Ficheiros: ", 0), 0u) << run.log;
}

struct Figures {
  int runs = 0;
  int deleted = 0;
  int wrong = 0;       // gone, but not a byte-identical, writable copy of its twin
  int missing = 0;     // gone, but no deletion line names it
  int falseLines = 0;  // a deletion line naming a file that was not deleted
};

// What left the first tree, judged against the snapshots of both trees taken before the run:
// every file gone had a twin (the same relative path, as the file system names it) with the same
// bytes, was not read-only, and is named by a deletion line; every deletion line names a file
// that is gone.
void Judge(const std::string& oldRoot, const Snapshot& oldBefore, const Snapshot& newBefore, const SweepRun& run,
           Figures& figures) {
  ++figures.runs;
  std::vector<std::string> named;
  for (const std::string& line : run.lines) {
    const std::string path = DeletedPath(line);
    if (!path.empty()) named.push_back(path);
  }
  std::vector<std::string> accounted;
  for (const auto& [rel, entry] : oldBefore) {
    const std::wstring full = Wide(oldRoot) + L"\\" + rel;
    if (ExistsW(full)) continue;
    ++figures.deleted;
    bool exact = false;
    const std::string ansi = Ansi(full, exact);
    const auto twin = newBefore.find(rel);
    const bool right = twin != newBefore.end() && twin->second.bytes == entry.bytes && !entry.readOnly;
    const bool logged = exact && std::find(named.begin(), named.end(), ansi) != named.end();
    figures.wrong += !right;
    figures.missing += !logged;
    EXPECT_TRUE(right) << ansi << " was deleted but is no identical, writable copy of its twin\n" << run.log;
    EXPECT_TRUE(logged) << ansi << " was deleted but no deletion line names it\n" << run.log;
    if (exact) accounted.push_back(ansi);
  }
  for (const std::string& path : named) {
    const bool gone = std::find(accounted.begin(), accounted.end(), path) != accounted.end();
    figures.falseLines += !gone;
    EXPECT_TRUE(gone) << "the log says " << path << " was deleted, but it was not\n" << run.log;
  }
}

void Print(const char* what, const Figures& f, const std::string& more = std::string()) {
  std::printf("%s: runs %d, files deleted %d, files deleted wrongly %d, deletions missing from the log %d, "
              "deletion lines naming a file still there %d%s\n",
              what, f.runs, f.deleted, f.wrong, f.missing, f.falseLines, more.c_str());
  std::fflush(stdout);
}

class Reliability : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& dir : {work, old_, neu, console, outside}) MakeDirs(dir);
  }

  SweepRun Run() { return Sweep(work, old_, neu, console); }

  WinTree tree;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
  std::string console = tree / "console";
  std::string outside = tree / "OUTSIDE";
};

// ---- 0. Killed runs.

// Every entry of the first tree below root whose name begins as an aside name does.
void CollectAsideNames(const std::string& root, std::vector<std::string>& found) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((root + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if (name.rfind(".tolvarin-", 0) == 0 || name.rfind(".tv-", 0) == 0) found.push_back(root + "\\" + name);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) CollectAsideNames(root + "\\" + name, found);
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

// A sweep ended from outside (TerminateProcess, which nothing defers) once its log names some
// deletions: no deletion line names a file still at its own name, and a whole run after it leaves
// the first tree as one whole run leaves it, with nothing left aside.
TEST_F(Reliability, AKilledRunFollowedByAWholeRunLeavesWhatOneWholeRunLeaves) {
  constexpr int directories = 8, perDirectory = 150;
  Figures figures;
  // 0: no kill; a leftover of a process no longer running (no process has the number 4000000) is
  // made by hand in its place, as a kill between a move aside and its delete leaves it.
  for (const size_t killAfter : {size_t{0}, size_t{1}, size_t{20}, size_t{150}, size_t{600}}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " deletions");
    RemoveTree(old_);
    RemoveTree(neu);
    for (int d = 0; d < directories; ++d) {
      const std::string dir = "d" + std::to_string(d);
      for (int f = 0; f < perDirectory; ++f) {
        const std::string rel = dir + "\\f" + std::to_string(f);
        const std::string bytes = "pair " + rel;
        WriteWithDirs(old_ + "\\" + rel, bytes);
        WriteWithDirs(neu + "\\" + rel, bytes);
      }
      // A file that differs keeps each directory, and the root, as a whole run leaves them.
      WriteWithDirs(old_ + "\\" + dir + "\\keep", "old");
      WriteWithDirs(neu + "\\" + dir + "\\keep", "new bytes");
    }
    if (killAfter == 0) {
      const std::string aside = AsideName("f7", 255, AsideMaker{4000000, 1}, 0);
      ASSERT_TRUE(MoveFileA((old_ + "\\d3\\f7").c_str(), (old_ + "\\d3\\" + aside).c_str()));
    }
    if (killAfter > 0) {
      DriveOptions options = SweepOptions(work, old_, neu, console);
      std::atomic<HANDLE> process{nullptr};
      std::atomic<bool> ended{false};
      options.onStarted = [&](void* h) { process = static_cast<HANDLE>(h); };
      DriveOutcome killed;
      std::thread runner([&] {
        killed = DriveProgram(options);
        ended = true;
      });
      for (int wait = 0; wait < 24000 && !ended; ++wait) {
        const std::vector<std::string> lines = CrLfLines(ReadBytes(work + "\\tolvarin.txt"));
        const size_t deletions = static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return !DeletedPath(l).empty(); }));
        if (deletions >= killAfter && process != nullptr) {
          TerminateProcess(process, 9);
          break;
        }
        Sleep(5);
      }
      runner.join();
      EXPECT_EQ(killed.exitCode, 9) << Transcript(killed);
      const std::vector<std::string> lines = CrLfLines(ReadBytes(work + "\\tolvarin.txt"));
      for (const std::string& line : lines) {
        const std::string path = DeletedPath(line);
        EXPECT_TRUE(path.empty() || !Exists(path)) << path << " is named deleted but is still there";
      }
    }
    std::vector<std::string> aside;
    CollectAsideNames(old_, aside);
    const size_t leftAside = aside.size();

    const SweepRun whole = Run();
    ExpectOrdinaryEnd(whole);
    for (int d = 0; d < directories; ++d) {
      const std::string dir = old_ + "\\d" + std::to_string(d);
      std::vector<std::string> names;
      WIN32_FIND_DATAA data;
      HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
      ASSERT_NE(find, INVALID_HANDLE_VALUE) << dir;
      do {
        if (std::string(data.cFileName) != "." && std::string(data.cFileName) != "..") names.push_back(data.cFileName);
      } while (FindNextFileA(find, &data));
      FindClose(find);
      EXPECT_EQ(names, std::vector<std::string>{"keep"}) << dir;
    }
    aside.clear();
    CollectAsideNames(old_, aside);
    EXPECT_TRUE(aside.empty()) << aside.front();
    ++figures.runs;
    std::printf("killed after %zu deletions: %zu entries left aside, brought back by the next run\n", killAfter,
                leftAside);
  }
}

// ---- 1. Files other programs hold open.

// The test process holds files of both trees open with the sharing it names, for the whole run.
// A counterpart nobody may open is not compared; one others may read but not delete is compared,
// found identical and kept, with nothing left of its deletion in the log; a walked file nobody
// may open, or one held open for writing, keeps its counterpart; what is shared for deletion goes
// as any identical copy.
TEST_F(Reliability, FilesHeldOpenUnderTheSharingRules) {
  struct Case {
    const char* name;
    bool walked;  // the walked file is held, else the counterpart
    DWORD access;
    DWORD share;
    enum { NotOpened, KeptAsEqual, Deleted } outcome;
  };
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const std::vector<Case> cases = {
      {"counterpart-exclusive", false, GENERIC_READ, 0, Case::NotOpened},
      {"counterpart-exclusive-writer", false, GENERIC_WRITE, 0, Case::NotOpened},
      {"counterpart-shared-for-reading", false, GENERIC_READ, FILE_SHARE_READ, Case::KeptAsEqual},
      {"counterpart-writer-sharing-read-write", false, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       Case::KeptAsEqual},
      {"counterpart-reader-sharing-all", false, GENERIC_READ, all, Case::Deleted},
      {"walked-exclusive", true, GENERIC_READ, 0, Case::NotOpened},
      {"walked-shared-for-reading", true, GENERIC_READ, FILE_SHARE_READ, Case::Deleted},
      // A walked file another program may write to at any moment is not the counterpart's safe
      // twin: the program's last look before the delete bars writers, and fails while one holds it.
      {"walked-writer-sharing-read", true, GENERIC_WRITE, FILE_SHARE_READ, Case::KeptAsEqual},
      {"not-held", false, 0, 0, Case::Deleted},
  };
  const size_t size = 3 * 30720 + 17;
  unsigned seed = 1;
  for (const Case& c : cases) {
    const std::string bytes = ScenarioBytes(size, seed++);
    WriteBytes(neu + "\\" + c.name, bytes);
    WriteBytes(old_ + "\\" + c.name, bytes);
  }
  const Snapshot oldBefore = Take(old_), newBefore = Take(neu);
  std::vector<HANDLE> held;
  for (const Case& c : cases) {
    if (c.access == 0) continue;
    const std::string path = (c.walked ? neu : old_) + "\\" + c.name;
    HANDLE h = CreateFileA(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    held.push_back(h);
  }
  const SweepRun run = Run();
  for (HANDLE h : held) CloseHandle(h);
  ExpectOrdinaryEnd(run);

  Figures figures;
  Judge(old_, oldBefore, newBefore, run, figures);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string o = old_ + "\\" + c.name, n = neu + "\\" + c.name;
    std::printf("%-40s %s\n", c.name, Exists(o) ? "kept" : "deleted");
    switch (c.outcome) {
      case Case::NotOpened:
        EXPECT_TRUE(Exists(o));
        EXPECT_TRUE(run.Has(c.walked ? "***???*** Nao trata (nao acede) " + std::string(c.name) + "*" + n
                                     : "***???*** Nao trata (nao acede a) " + o))
            << run.log;
        break;
      case Case::KeptAsEqual:
        EXPECT_TRUE(Exists(o));
        EXPECT_TRUE(run.Has(Bytes11(size) + " Ficheiros iguais " + n + " " + o)) << run.log;
        EXPECT_FALSE(run.HasDeletionOf(o)) << run.log;
        break;
      case Case::Deleted:
        EXPECT_FALSE(Exists(o));
        EXPECT_TRUE(run.Has(Bytes11(size) + kDeleted + o)) << run.log;
        break;
    }
    const std::string walkedNow = ReadBytes(n);
    EXPECT_TRUE(walkedNow == newBefore.at(Wide(c.name)).bytes)
        << "the walked file changed: " << walkedNow.size() << " bytes";
  }
  EXPECT_EQ(figures.wrong, 0);
  EXPECT_EQ(figures.missing, 0);
  Print("files held open", figures);
}

// ---- Runs with a second thread of the test acting on the trees while the program sweeps them.

// Large pairs, so that a pair is being compared for a good part of the sweep: the sweep is timed
// once without interference, and the thread of round r acts at r/rounds of that time (and a
// little past its end). The timing only spreads the rounds; no outcome depends on it.
constexpr size_t kBigSize = 12 * 1024 * 1024 + 4321;
constexpr int kPairs = 8;
constexpr int kRounds = 24;

std::string PairName(int i) { return "pair" + std::to_string(i) + ".bin"; }

class RaceRounds : public Reliability {
 protected:
  void SetUp() override {
    Reliability::SetUp();
    MakeDirs(pristine);
    for (int i = 0; i < kPairs; ++i) WriteBytes(pristine + "\\" + PairName(i), ScenarioBytes(kBigSize, 100 + i));
  }

  // Fresh copies of the pristine files in both trees, each counterpart with a second name
  // outside the trees so that its bytes outlive any deletion.
  void Refill() {
    RemoveTree(old_);
    MakeDirs(old_);
    for (int i = 0; i < kPairs; ++i) {
      const std::string p = pristine + "\\" + PairName(i);
      ASSERT_TRUE(CopyFileA(p.c_str(), (neu + "\\" + PairName(i)).c_str(), FALSE));
      ASSERT_TRUE(CopyFileA(p.c_str(), (old_ + "\\" + PairName(i)).c_str(), FALSE));
      const std::string keep = outside + "\\compared" + std::to_string(i);
      RemoveTree(keep);  // read-only after a round of the read-only test
      ASSERT_TRUE(CreateHardLinkA(keep.c_str(), (old_ + "\\" + PairName(i)).c_str(), nullptr));
    }
  }

  // The sweep's time without interference, from the program's start: where the rounds act.
  void Calibrate() {
    Refill();
    const SweepRun run = Run();
    ExpectOrdinaryEnd(run);
    ASSERT_EQ(run.Deletions(), static_cast<size_t>(kPairs)) << run.log;
    sweepStart = run.sweepStartMs;
    sweepLength = std::max(50L, run.sweepEndMs - run.sweepStartMs);
    std::printf("a clean sweep of %d pairs of %zu bytes: dialogs up to the sweep %ld ms, the sweep and its dialog "
                "%ld ms\n", kPairs, kBigSize, sweepStart, sweepLength);
  }

  // When round r acts, in milliseconds from the program's start.
  long ActAt(int r) const { return sweepStart + sweepLength * (r + 1) * 11 / (10 * kRounds); }

  // Runs the program while act(stop) runs on a thread of its own from at milliseconds on; act
  // returns once stop is set, which happens when the program has ended.
  template <typename Act>
  SweepRun RunWith(long at, Act act) {
    std::atomic<bool> stop{false};
    std::thread actor([&] {
      const auto start = std::chrono::steady_clock::now();
      while (!stop && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(at)) Sleep(1);
      act(stop);
    });
    SweepRun run = Run();
    stop = true;
    actor.join();
    return run;
  }

  std::string pristine = tree / "PRISTINE";
  long sweepStart = 0, sweepLength = 0;
};

// A busy wait of up to 300 microseconds, of a random length, so that retried attempts land
// anywhere in a window rather than right at its start.
void Jitter(std::mt19937& random) {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const LONGLONG ticks = frequency.QuadPart * std::uniform_int_distribution<int>(0, 300)(random) / 1000000;
  do {
    QueryPerformanceCounter(&now);
  } while (now.QuadPart - start.QuadPart < ticks);
}

// ---- 2. The read-only attribute.

// A counterpart read-only before the run stays; and at one moment of each round the test makes
// every counterpart read-only: those compared before are gone (the attribute cannot be set any
// more), the one under comparison and those after must all stay.
TEST_F(RaceRounds, ReadOnlyCounterpartsAreNeverDeleted) {
  ASSERT_NO_FATAL_FAILURE(Calibrate());
  Figures figures;
  int split = 0, setInTime = 0, setWhileDeleting = 0;
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    Refill();
    // A pair read-only from the start, besides.
    WriteBytes(neu + "\\before.txt", "read-only from the start");
    WriteBytes(old_ + "\\before.txt", "read-only from the start");
    SetReadOnly(old_ + "\\before.txt");
    std::vector<bool> set(kPairs, false), lineBefore(kPairs, false);
    const SweepRun run = RunWith(ActAt(r), [&](std::atomic<bool>&) {
      for (int i = 0; i < kPairs; ++i) {
        const std::string o = old_ + "\\" + PairName(i);
        // The deletion's line goes to the log before the delete. Wine, unlike Windows, lets a file
        // whose delete is under way be opened and its attributes set, so a file whose line is
        // already written may take the attribute and go all the same.
        lineBefore[i] = ReadBytes(work + "\\tolvarin.txt").find(kDeleted + o) != std::string::npos;
        set[i] = SetFileAttributesA(o.c_str(), FILE_ATTRIBUTE_READONLY) != 0;
      }
    });
    ExpectOrdinaryEnd(run);
    ++figures.runs;
    int kept = 0;
    for (int i = 0; i < kPairs; ++i) {
      const std::string o = old_ + "\\" + PairName(i);
      const bool exists = Exists(o);
      if (set[i] && lineBefore[i]) ++setWhileDeleting;
      if (set[i] && !lineBefore[i]) {
        ++setInTime;
        EXPECT_TRUE(exists) << o << " was made read-only during the run and deleted afterwards\n" << run.log;
        figures.wrong += !exists;
        EXPECT_FALSE(run.HasDeletionOf(o)) << run.log;
        EXPECT_TRUE(run.Has(Bytes11(kBigSize) + " Ficheiros iguais " + neu + "\\" + PairName(i) + " " + o))
            << run.log;
      }
      if (exists) {
        ++kept;
        EXPECT_EQ(IdentityOf(outside + "\\compared" + std::to_string(i)).links, 2u);
      } else {
        ++figures.deleted;
        EXPECT_TRUE(run.Has(Bytes11(kBigSize) + kDeleted + o)) << run.log;
        figures.missing += !run.Has(Bytes11(kBigSize) + kDeleted + o);
      }
    }
    split += kept > 0 && kept < kPairs;
    EXPECT_TRUE(Exists(old_ + "\\before.txt"));
    EXPECT_TRUE(run.Has(Bytes11(24) + " Ficheiros iguais " + neu + "\\before.txt " + old_ + "\\before.txt")) << run.log;
    RemoveTree(old_ + "\\before.txt");
    DeleteFileA((neu + "\\before.txt").c_str());
  }
  EXPECT_EQ(figures.wrong, 0);
  EXPECT_EQ(figures.missing, 0);
  Print("counterparts made read-only during the run", figures,
        ", counterparts made read-only before their deletion line " + std::to_string(setInTime) +
            ", after it (the delete under way) " + std::to_string(setWhileDeleting) +
            ", runs with the attribute set mid-sweep (some pairs deleted, some kept) " + std::to_string(split));
}

// ---- 3. Races.

// At one moment of each round a thread of the test starts to put a differing file (one byte
// changed, the same size) at each counterpart's path, retrying with random pauses until it gets
// through: even pairs by MoveFileExA with MOVEFILE_REPLACE_EXISTING, odd pairs by renaming the
// counterpart away first and the differing file in after. The program holds a counterpart open
// without sharing it for deletion while it compares it, so the thread gets through only before
// the comparison, or between its end and the delete, or after the delete. Second names outside
// the trees keep every file: a differing file that got in must still be at the counterpart's
// path at the end, whole, and the compared file must be whole wherever it went.
TEST_F(RaceRounds, CounterpartReplacedWhileItsPairIsCompared) {
  ASSERT_NO_FATAL_FAILURE(Calibrate());
  Figures figures;
  int replaced = 0, keptAsEqual = 0, differed = 0;
  std::mt19937 random(7);
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    Refill();
    std::vector<std::string> replacement(kPairs), other(kPairs);
    for (int i = 0; i < kPairs; ++i) {
      replacement[i] = outside + "\\replacement" + std::to_string(i);
      other[i] = ReadBytes(pristine + "\\" + PairName(i));
      other[i][kBigSize / 2 + i] = static_cast<char>(other[i][kBigSize / 2 + i] ^ 0x20);
      WriteBytes(replacement[i], other[i]);
      DeleteFileA((replacement[i] + ".keep").c_str());
      DeleteFileA((replacement[i] + ".aside").c_str());
      ASSERT_TRUE(CreateHardLinkA((replacement[i] + ".keep").c_str(), replacement[i].c_str(), nullptr));
    }
    std::vector<bool> in(kPairs, false);
    const SweepRun run = RunWith(ActAt(r), [&](std::atomic<bool>& stop) {
      int left = kPairs;
      while (!stop && left > 0) {
        for (int i = 0; i < kPairs; ++i) {
          if (in[i]) continue;
          const std::string o = old_ + "\\" + PairName(i);
          if (i % 2 == 0) {
            in[i] = MoveFileExA(replacement[i].c_str(), o.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
          } else if (MoveFileExA(o.c_str(), (replacement[i] + ".aside").c_str(), 0) ||
                     GetLastError() == ERROR_FILE_NOT_FOUND) {
            // Away (or deleted already): the differing file goes in, whatever the program does.
            while (!(in[i] = MoveFileExA(replacement[i].c_str(), o.c_str(), 0) != 0) &&
                   GetLastError() != ERROR_PATH_NOT_FOUND && !stop) {
            }
          }
          left -= in[i];
        }
        Jitter(random);
      }
    });
    ExpectOrdinaryEnd(run);
    ++figures.runs;
    for (int i = 0; i < kPairs; ++i) {
      SCOPED_TRACE(PairName(i));
      const std::string o = old_ + "\\" + PairName(i), n = neu + "\\" + PairName(i);
      const std::string compared = outside + "\\compared" + std::to_string(i);
      const bool deletedLine = run.Has(Bytes11(kBigSize) + kDeleted + o);
      // The compared file is whole through its outside name, whatever became of its name in the tree.
      const Identity c = IdentityOf(compared);
      EXPECT_TRUE(ReadBytes(compared) == ReadBytes(pristine + "\\" + PairName(i))) << "the compared file changed";
      if (in[i]) {
        ++replaced;
        const Identity now = IdentityOf(o), keep = IdentityOf(replacement[i] + ".keep");
        const bool survived = now.links == 2 && now.index == keep.index;
        figures.wrong += !survived;
        EXPECT_TRUE(survived) << "the differing file put at " << o << " is gone\n" << run.log;
        EXPECT_TRUE(ReadBytes(o) == other[i]) << "the differing file at " << o << " changed";
        if (!deletedLine && run.Has(Bytes11(kBigSize) + " Ficheiros iguais " + n + " " + o)) ++keptAsEqual;
        if (!deletedLine && std::any_of(run.lines.begin(), run.lines.end(), [&](const std::string& l) {
              return l.rfind("***???*** Dif 1 " + n + " pos ", 0) == 0;
            })) {
          ++differed;
        }
        // A file moved aside still has the name outside; one replaced lost its name in the tree.
        if (i % 2 == 1 && !deletedLine) {
          EXPECT_EQ(c.links, 2u);
        }
      } else {
        EXPECT_EQ(Exists(o), !deletedLine) << run.log;
      }
      if (deletedLine) {
        ++figures.deleted;
        // The deleted name held the compared file: it has only its outside name left.
        EXPECT_EQ(c.links, 1u);
      } else if (!in[i]) {
        figures.missing += !Exists(o);
      }
    }
  }
  EXPECT_EQ(figures.wrong, 0);
  EXPECT_EQ(figures.missing, 0);
  Print("counterparts replaced during the run", figures,
        ", differing files put in place " + std::to_string(replaced) + " (then kept as equal " +
            std::to_string(keptAsEqual) + ", compared as differing " + std::to_string(differed) + ")");
}

// At one moment of each round a thread of the test changes each pair once, each in its own way:
// a walked file or a counterpart grows by a byte, loses its last byte, or has a byte at its
// start, middle or end changed in place. The program shares its files for reading and writing,
// so the changes land whenever they come. A changed counterpart must stay. A counterpart whose
// walked file changed before its deletion line was written must stay too: the program's last look
// at the walked file keeps writers away from it until the delete is over.
TEST_F(RaceRounds, FilesThatChangeDuringTheComparison) {
  struct Change {
    const char* name;
    bool walked;
    int kind;  // 0 grow, 1 cut, 2 start, 3 middle, 4 end
  };
  const std::vector<Change> changes = {
      {"the walked file grows by a byte", true, 0},        {"the walked file loses its last byte", true, 1},
      {"a byte at the walked file's start changes", true, 2}, {"a byte in the walked file's middle changes", true, 3},
      {"the counterpart grows by a byte", false, 0},       {"the counterpart loses its last byte", false, 1},
      {"a byte in the counterpart's middle changes", false, 3}, {"a byte at the counterpart's end changes", false, 4},
  };
  ASSERT_EQ(changes.size(), static_cast<size_t>(kPairs));
  ASSERT_NO_FATAL_FAILURE(Calibrate());
  Figures figures;
  int changed = 0, keptAsEqual = 0;
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    Refill();
    std::vector<bool> done(kPairs, false), lineBefore(kPairs, false);
    const SweepRun run = RunWith(ActAt(r), [&](std::atomic<bool>&) {
      for (int i = 0; i < kPairs; ++i) {
        const Change& c = changes[i];
        const std::string path = (c.walked ? neu : old_) + "\\" + PairName(i);
        // Not shared for deletion: while the change is made, the file cannot be deleted.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        LARGE_INTEGER at{};
        DWORD n = 0;
        bool ok = false;
        if (c.kind == 0) {
          at.QuadPart = static_cast<LONGLONG>(kBigSize);
          ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && WriteFile(h, "+", 1, &n, nullptr) && n == 1;
        } else if (c.kind == 1) {
          at.QuadPart = static_cast<LONGLONG>(kBigSize - 1);
          ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
        } else {
          at.QuadPart = c.kind == 2 ? 0 : c.kind == 3 ? static_cast<LONGLONG>(kBigSize / 2) : static_cast<LONGLONG>(kBigSize - 1);
          char byte = 0;
          ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ReadFile(h, &byte, 1, &n, nullptr) && n == 1;
          byte = static_cast<char>(byte ^ 0x01);
          ok = ok && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && WriteFile(h, &byte, 1, &n, nullptr) && n == 1;
        }
        CloseHandle(h);
        done[i] = ok;
        // A deletion whose line is already written may have been decided before the change.
        if (ok && c.walked) {
          lineBefore[i] = ReadBytes(work + "\\tolvarin.txt").find(kDeleted + old_ + "\\" + PairName(i)) !=
                          std::string::npos;
        }
      }
    });
    ExpectOrdinaryEnd(run);
    ++figures.runs;
    for (int i = 0; i < kPairs; ++i) {
      SCOPED_TRACE(changes[i].name);
      const std::string o = old_ + "\\" + PairName(i), n = neu + "\\" + PairName(i);
      const bool exists = Exists(o);
      const bool deletedLine = run.Has(Bytes11(kBigSize) + kDeleted + o);
      EXPECT_EQ(exists, !deletedLine) << run.log;
      figures.missing += !exists && !deletedLine;
      if (!exists) ++figures.deleted;
      if (!done[i]) continue;
      ++changed;
      if (run.Has(Bytes11(kBigSize) + " Ficheiros iguais " + n + " " + o)) ++keptAsEqual;
      if (!changes[i].walked) {
        EXPECT_TRUE(exists) << o << " was deleted after it changed\n" << run.log;
        figures.wrong += !exists;
      } else if (!lineBefore[i] && !exists) {
        // The walked file changed before the deletion's line was written, and the counterpart went
        // all the same. The program's last look at the walked file bars writers until the delete
        // is over, so the change came before that look, which should have seen it.
        ++figures.wrong;
        ADD_FAILURE() << o << " was deleted although its walked file had changed\n" << run.log;
      }
      if (exists) {
        EXPECT_EQ(IdentityOf(outside + "\\compared" + std::to_string(i)).links, 2u);
      }
    }
  }
  EXPECT_EQ(figures.wrong, 0);
  EXPECT_EQ(figures.missing, 0);
  Print("files changed during the run", figures,
        ", changes made " + std::to_string(changed) + " (pairs then kept as equal " + std::to_string(keptAsEqual) + ")");
}

// ---- 4. Names and shapes.

// Names the ANSI path rules read differently from the file system, made through "\\?\" paths,
// each in both trees; one run over all of them. Every deletion must be of a byte-identical twin
// named exactly by its line; nothing else may leave the first tree; no device is opened.
TEST_F(Reliability, NamesTheAnsiPathRulesReadDifferently) {
  // The first root is longer than the second, so some paths reach MAX_PATH only in the first tree.
  const std::string longOld = tree / "OLD_with_a_longer_name_to_reach_the_limit";
  MakeDirs(longOld);
  const std::wstring O = Wide(longOld), N = Wide(neu);
  struct Pair {
    std::wstring name;
    std::string walked, counterpart;  // "" for no such file
  };
  const std::string same = "identical bytes", diff = "differing bytes";
  const size_t room = MAX_PATH - 1 - longOld.size() - 1;  // the longest name a first-tree path has room for
  const std::vector<Pair> pairs = {
      // Trailing dots and blanks: "x." and "x " are "x" to the ANSI rules.
      {L"x.", "A walked x.", "A counterpart x. that differs"},
      {L"x", same, same},
      {L"y ", "A walked y-blank", "A counterpart y-blank that differs"},
      {L"y", same, same},
      {L"z..", same, same},
      {L" leading", same, same},
      {L"  ", same, same},
      {L"dot.", same, same},
      // Device names: never opened as devices, never deleted.
      {L"nul", same, same},
      {L"con.txt", same, same},
      {L"aux", same, same},
      {L"com1", same, same},
      {L"lpt1.log", same, same},
      // Characters outside code page 1252: listed with "?" (or a best-fit letter).
      {L"\u65e5\u672c.txt", same, same},
      {L"a\u0101.txt", same, same},  // a-macron, which best fit would make "aa.txt"
      {L"aa.txt", diff, "aa.txt that differs"},
      {L"\u20ac uro.txt", same, same},  // the euro sign is in 1252: an ordinary name
      // 255 characters, more than any path here has room for; and names that fit the second
      // tree's paths but not the first's.
      {std::wstring(255, L'n'), same, same},
      {std::wstring(room + 2, L'm'), same, same},
      {std::wstring(room, L'k'), same, same},
  };
  for (const Pair& p : pairs) {
    if (!p.walked.empty()) WriteW(N + L"\\" + p.name, p.walked);
    if (!p.counterpart.empty()) WriteW(O + L"\\" + p.name, p.counterpart);
  }
  // The same trap a dozen times over, so that in some of them the listing gives the name with the
  // trailing dot or blank before the plain one, whatever order the file system lists them in: the
  // plain name is an identical pair, the dotted or blank-ended one differs in the first tree.
  constexpr int kTraps = 12;
  for (int k = 0; k < kTraps; ++k) {
    for (const std::wstring& plain : {L"t" + std::to_wstring(k), L"b" + std::to_wstring(k)}) {
      // An upper-case odd name lists before its lower-case plain name in a listing sorted by code
      // point, as Wine's is.
      std::wstring odd = plain + (plain[0] == L't' ? L"." : L" ");
      if (k % 2 == 1) odd[0] = static_cast<wchar_t>(odd[0] - L'a' + L'A');
      WriteW(N + L"\\" + plain, same);
      WriteW(O + L"\\" + plain, same);
      WriteW(N + L"\\" + odd, same);
      WriteW(O + L"\\" + odd, "differs from its twin");
    }
  }
  // A deep tree: identical files at every level, past MAX_PATH from some level on.
  std::wstring deepN = N, deepO = O;
  for (int level = 0; level < 12; ++level) {
    const std::wstring part = L"\\level" + std::to_wstring(level) + std::wstring(20, L'd');
    deepN += part;
    deepO += part;
    MakeDirW(deepN);
    MakeDirW(deepO);
    const std::string bytes = "level " + std::to_string(level);
    WriteW(deepN + L"\\f.txt", bytes);
    WriteW(deepO + L"\\f.txt", bytes);
  }
  const Snapshot oldBefore = Take(longOld), newBefore = Take(neu);
  const SweepRun run = Sweep(work, longOld, neu, console);
  ExpectOrdinaryEnd(run);
  Figures figures;
  Judge(longOld, oldBefore, newBefore, run, figures);

  for (const Pair& p : pairs) {
    bool exact = false;
    const std::string shown = Ansi(p.name, exact);
    std::printf("%-24.24s %s\n", exact ? shown.c_str() : "(not in 1252)", ExistsW(O + L"\\" + p.name) ? "kept" : "deleted");
  }
  // What must stay whatever else happens: what differs, what only the ANSI rules can name, and
  // the devices.
  for (const wchar_t* name : {L"x.", L"y ", L"aa.txt", L"nul", L"con.txt", L"aux", L"com1", L"lpt1.log",
                              L"\u65e5\u672c.txt", L"a\u0101.txt"}) {
    bool exact = false;
    EXPECT_TRUE(ExistsW(O + L"\\" + name)) << Ansi(name, exact);
  }
  // The traps: the plain name is deleted, by its own entry; the dotted or blank-ended name is
  // never opened (the ANSI rules would open the plain one), so whatever the listing's order it is
  // reported as a walked file the program cannot take, and stays.
  for (int k = 0; k < kTraps; ++k) {
    for (const std::wstring& plain : {L"t" + std::to_wstring(k), L"b" + std::to_wstring(k)}) {
      std::wstring odd = plain + (plain[0] == L't' ? L"." : L" ");
      if (k % 2 == 1) odd[0] = static_cast<wchar_t>(odd[0] - L'a' + L'A');
      bool exact = false;
      EXPECT_FALSE(ExistsW(O + L"\\" + plain)) << Ansi(plain, exact);
      EXPECT_TRUE(ExistsW(O + L"\\" + odd)) << Ansi(odd, exact);
      EXPECT_TRUE(run.Has(Bytes11(same.size()) + kDeleted + longOld + "\\" + Ansi(plain, exact))) << run.log;
      const std::string oddName = Ansi(odd, exact);
      EXPECT_TRUE(run.Has("***???*** Nao trata (nao acede) " + oddName + "*" + neu + "\\" + oddName)) << run.log;
    }
  }
  for (const char* name : {"x.", "y ", "z..", "dot.", "  "}) {
    EXPECT_TRUE(run.Has(std::string("***???*** Nao trata (nao acede) ") + name + "*" + neu + "\\" + name)) << run.log;
  }
  // Ordinary names, within MAX_PATH: deleted as ever.
  for (const std::wstring& name : {std::wstring(L"x"), std::wstring(L"y"), std::wstring(L" leading"),
                                   std::wstring(L"\u20ac uro.txt"), std::wstring(room, L'k')}) {
    EXPECT_FALSE(ExistsW(O + L"\\" + name)) << run.log;
  }
  // Past MAX_PATH: reported, kept.
  EXPECT_TRUE(ExistsW(O + L"\\" + std::wstring(255, L'n')));
  EXPECT_TRUE(ExistsW(O + L"\\" + std::wstring(room + 2, L'm')));
  EXPECT_TRUE(run.Has("***???*** Nao trata (nao acede a) " + longOld + "\\" + std::string(room + 2, 'm'))) << run.log;
  // Devices: the walked name is reported, never read.
  for (const char* name : {"nul", "aux", "com1"}) {
    EXPECT_TRUE(run.Has(std::string("***???*** Nao trata (nao acede) ") + name + "*" + neu + "\\" + name)) << run.log;
  }
  int deepDeleted = 0, deepKept = 0;
  std::wstring d = O;
  for (int level = 0; level < 12; ++level) {
    d += L"\\level" + std::to_wstring(level) + std::wstring(20, L'd');
    // Within MAX_PATH with room for the file's aside name in its directory: ".tv-", a process
    // number of up to 10 digits, a start of up to 16, the check of 8, their hyphens and a letter.
    const bool within = d.size() + 1 + 42 < MAX_PATH;
    (ExistsW(d + L"\\f.txt") ? deepKept : deepDeleted) += 1;
    if (within) {
      EXPECT_FALSE(ExistsW(d + L"\\f.txt")) << "level " << level << " is within MAX_PATH\n" << run.log;
    }
  }
  EXPECT_GT(deepKept, 0);
  EXPECT_GT(deepDeleted, 0);
  EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& l) {
    return l.rfind("***???*** Nao encontra o directorio ", 0) == 0;
  })) << run.log;
  EXPECT_EQ(figures.wrong, 0);
  EXPECT_EQ(figures.missing, 0);
  EXPECT_EQ(figures.falseLines, 0);
  Print("hostile names and shapes", figures,
        ", deep tree: files deleted " + std::to_string(deepDeleted) + ", kept past MAX_PATH " + std::to_string(deepKept));
  std::printf("%s", run.log.c_str());
}

// ---- 5. Changes the host makes.
//
// Wine's own side of the machine changes the trees here, as another program would, with nothing
// of Wine's in the way: it moves directories whatever is open inside them, and makes links Wine
// cannot make.

// A routine only Wine's modules export; null elsewhere.
void* WineExport(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(module, name));
}

// The program runs under Wine, whose host can make links, move directories and map drives for a
// test: a real Windows has no such host, and the tests that need one are skipped there.
bool UnderWine() { return WineExport(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// Runs a command of the host and waits for it; false when this is no Wine, or the command fails.
bool RunOnHost(std::vector<std::string> args) {
  using Spawn = LONG(__cdecl*)(char* const argv[], int wait);
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto spawn = reinterpret_cast<Spawn>(WineExport(ntdll, "__wine_unix_spawnvp"));
  if (spawn == nullptr) return false;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return spawn(argv.data(), 1) == 0;
}

// The host's name of a path Wine shows; empty when this is no Wine.
std::string HostPath(const std::string& path) {
  using ToHost = char*(__cdecl*)(const wchar_t*);
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  const auto toHost = reinterpret_cast<ToHost>(WineExport(kernel32, "wine_get_unix_file_name"));
  if (toHost == nullptr) return std::string();
  char* name = toHost(Wide(path).c_str());
  if (name == nullptr) return std::string();
  std::string host(name);
  HeapFree(GetProcessHeap(), 0, name);
  return host;
}

// Host links, removed by the host when this goes: Wine's own deletion of a link would take what it
// leads to, and leave the link.
struct HostLinks {
  std::vector<std::string> paths;
  ~HostLinks() {
    std::vector<std::string> args = {"rm", "-f"};
    args.insert(args.end(), paths.begin(), paths.end());
    if (!paths.empty()) RunOnHost(args);
  }
};

// The log's lines that are whole: a line being written as the log is read is left out.
std::vector<std::string> WholeLines(const std::string& text) {
  const size_t end = text.rfind("\r\n");
  return end == std::string::npos ? std::vector<std::string>() : CrLfLines(text.substr(0, end + 2));
}

// rel with its last name back to the entry's own when that name is an aside name (the part of the
// own name it holds: the names here are short enough never to be cut).
std::wstring OwnNameOfAside(const std::wstring& rel) {
  const size_t slash = rel.rfind(L'\\');
  const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  bool exact = false;
  const std::string name = Ansi(rel.substr(start), exact);
  AsideParts parts;
  if (!exact || !ParseAsideName(name, parts)) return rel;
  return rel.substr(0, start) + Wide(parts.rest);
}

// The first root moved into the second tree once the sweep has begun (once the log names its
// first deletion, with hundreds of pairs still to come), by the host: with nothing left at its
// old place, and with a host link there that leads to where it went, so that the path the user
// named still reaches the very directory. Nothing more is deleted or removed: every file of the
// second tree, the moved tree's included, keeps its name and bytes but for the deletions the log
// names, which came before the move (one that was under way as it came at most); the log says
// why once, and names exactly the files gone. tests/race_test.cpp has the Linux counterpart.
TEST_F(Reliability, AFirstRootMovedIntoTheSecondTreeStopsEveryDeletion) {
  if (!UnderWine()) GTEST_SKIP() << "the host moves the first root: under Wine only";
  ASSERT_FALSE(HostPath(tree.root()).empty()) << "Wine gives no host path of " << tree.root();
  constexpr int directories = 6, perDirectory = 80;
  for (const bool linkLeft : {false, true}) {
    SCOPED_TRACE(linkLeft ? "a host link left at the old place" : "nothing left at the old place");
    const std::string old = tree / (linkLeft ? "OLD-link-left" : "OLD-moved");
    const std::string neu = tree / (linkLeft ? "NEW-link-left" : "NEW-moved");
    const std::string moved = neu + "\\moved";
    for (int d = 0; d < directories; ++d) {
      const std::string dir = "d" + std::to_string(d);
      for (int f = 0; f < perDirectory; ++f) {
        const std::string rel = dir + "\\f" + std::to_string(f);
        WriteWithDirs(old + "\\" + rel, "pair " + rel);
        WriteWithDirs(neu + "\\" + rel, "pair " + rel);
      }
      // A file that differs keeps each directory: no directory is ever emptied.
      WriteWithDirs(old + "\\" + dir + "\\keep", "old");
      WriteWithDirs(neu + "\\" + dir + "\\keep", "new bytes");
    }
    const Snapshot oldBefore = Take(old), newBefore = Take(neu);
    HostLinks links;
    if (linkLeft) links.paths.push_back(HostPath(old));

    DriveOptions options = SweepOptions(work, old, neu, console);
    std::atomic<bool> ended{false};
    DriveOutcome outcome;
    std::thread runner([&] {
      outcome = DriveProgram(options);
      ended = true;
    });
    bool movedMidRun = false;
    std::vector<std::string> atMove;  // the log's lines once the move was made
    while (!ended) {
      const std::vector<std::string> lines = WholeLines(ReadBytes(work + "\\tolvarin.txt"));
      if (std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return !DeletedPath(l).empty(); })) {
        if (linkLeft) {
          // The link is made first under another name and renamed into place right after the
          // move: the old path leads nowhere for no more than a moment.
          movedMidRun = RunOnHost({"perl", "-e",
                                   "symlink($ARGV[1], $ARGV[2]) or die $!; rename($ARGV[0], $ARGV[1]) or die $!; "
                                   "rename($ARGV[2], $ARGV[0]) or die $!",
                                   HostPath(old), HostPath(moved), HostPath(old) + ".link"});
        } else {
          movedMidRun = RunOnHost({"mv", HostPath(old), HostPath(moved)});
        }
        atMove = WholeLines(ReadBytes(work + "\\tolvarin.txt"));
        break;
      }
      Sleep(2);
    }
    runner.join();
    ASSERT_TRUE(movedMidRun) << "the first root was not moved during the run\n" << Transcript(outcome);
    SweepRun run;
    run.outcome = outcome;
    run.log = ReadBytes(work + "\\tolvarin.txt");
    run.lines = CrLfLines(run.log);
    ExpectOrdinaryEnd(run);

    const std::string why = "***???*** Directorio param1 ja nao e o indicado: nada mais e eliminado " + old + "\\";
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), why), 1) << run.log;
    const auto stop = std::find(run.lines.begin(), run.lines.end(), why);
    size_t deleted = 0, namedAfterMove = 0;
    std::vector<std::wstring> named;
    for (auto line = run.lines.begin(); line != run.lines.end(); ++line) {
      const std::string path = DeletedPath(*line);
      if (path.empty()) continue;
      ++deleted;
      EXPECT_TRUE(line < stop) << path << " is named deleted after the run said it stopped\n" << run.log;
      if (std::find(atMove.begin(), atMove.end(), *line) == atMove.end()) ++namedAfterMove;
      ASSERT_EQ(path.rfind(old + "\\", 0), 0u) << path;
      named.push_back(Wide(path.substr(old.size() + 1)));
    }
    // The protocol makes one change at a time: one under way as the move came may still finish.
    EXPECT_LE(namedAfterMove, 1u) << run.log;

    // What the second tree must hold: its own files as they were, and the first tree's, moved in,
    // as they were but for those the log names deleted. An entry that was set aside for its
    // deletion as the move came and could not be put back counts under its own name.
    Snapshot expected = newBefore;
    for (const auto& [rel, entry] : oldBefore) expected[L"moved\\" + rel] = entry;
    for (const std::wstring& rel : named) {
      EXPECT_EQ(expected.erase(L"moved\\" + rel), 1u) << "named twice or never there";
    }
    Snapshot now;
    int asideLeft = 0;
    for (const auto& [rel, entry] : Take(neu)) {
      const std::wstring own = OwnNameOfAside(rel);
      asideLeft += own != rel;
      now[own] = entry;
    }
    EXPECT_LE(asideLeft, 1);
    for (const auto& [rel, entry] : expected) {
      bool exact = false;
      const auto found = now.find(rel);
      if (found == now.end()) {
        ADD_FAILURE() << Ansi(rel, exact) << " is gone from the second tree, and no deletion line names it";
      } else if (found->second.bytes != entry.bytes) {
        ADD_FAILURE() << Ansi(rel, exact) << " changed";
      }
    }
    for (const auto& [rel, entry] : now) {
      bool exact = false;
      EXPECT_TRUE(expected.count(rel) == 1) << Ansi(rel, exact)
                                            << " is in the second tree, though the log names it deleted";
    }
    std::printf("%s: deletions named before the move %zu, after it %zu, of %d pairs; entries left aside %d\n",
                linkLeft ? "moved, a host link left" : "moved", deleted - namedAfterMove, namedAfterMove,
                directories * perDirectory, asideLeft);
    std::fflush(stdout);
  }
}

// Counterparts that are host links to files beyond the first tree (one outside both trees, one of
// the second tree besides the walked file), each byte for byte its walked file. Under Wine such a
// link shows as a plain file, and an open follows it: the deletion's handle would be open on what
// the link leads to. Both files it leads to stay whole, and so do the links; a plain pair beside
// them is deleted.
TEST_F(Reliability, ACounterpartThatIsAHostLinkToAFileBeyondTheFirstTreeStays) {
  if (!UnderWine()) GTEST_SKIP() << "the host makes the links: under Wine only";
  ASSERT_FALSE(HostPath(tree.root()).empty()) << "Wine gives no host path of " << tree.root();
  const std::string bytes = "the walked file's bytes";
  const std::string outsideTarget = outside + "\\target", secondTarget = neu + "\\other";
  for (const std::string& path : {outsideTarget, secondTarget, neu + "\\to-outside", neu + "\\to-second"}) {
    WriteBytes(path, bytes);
  }
  HostLinks links{{HostPath(old_) + "/to-outside", HostPath(old_) + "/to-second"}};
  ASSERT_TRUE(RunOnHost({"ln", "-s", HostPath(outsideTarget), HostPath(old_) + "/to-outside"}));
  ASSERT_TRUE(RunOnHost({"ln", "-s", HostPath(secondTarget), HostPath(old_) + "/to-second"}));
  WriteBytes(neu + "\\control", "control");
  WriteBytes(old_ + "\\control", "control");
  const Snapshot newBefore = Take(neu);
  const SweepRun run = Run();
  ExpectOrdinaryEnd(run);
  EXPECT_EQ(ReadBytes(outsideTarget), bytes) << run.log;
  const Snapshot newAfter = Take(neu);
  EXPECT_EQ(newAfter.size(), newBefore.size()) << run.log;
  for (const auto& [rel, entry] : newBefore) {
    bool exact = false;
    const auto found = newAfter.find(rel);
    EXPECT_TRUE(found != newAfter.end() && found->second.bytes == entry.bytes) << Ansi(rel, exact) << "\n" << run.log;
  }
  for (const char* name : {"to-outside", "to-second"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run.HasDeletionOf(old_ + "\\" + name)) << run.log;
    EXPECT_TRUE(run.Has(Bytes11(bytes.size()) + " Ficheiros iguais " + neu + "\\" + name + " " + old_ + "\\" + name))
        << run.log;
    EXPECT_TRUE(RunOnHost({"test", "-L", HostPath(old_) + "/" + name})) << "the link is gone";
  }
  EXPECT_TRUE(run.HasDeletionOf(old_ + "\\control")) << run.log;
  EXPECT_FALSE(Exists(old_ + "\\control"));
}

// A drive letter mapped (in the prefix's dosdevices, as `subst` or a mapped share maps one) to a
// directory inside the second tree, given as the first answer: the files it shows are the second
// tree's, under another letter whose final names lie under no second-tree path. The second tree
// holds a.txt and sub\a.txt alike, so that Q:\a.txt, which is NEW\sub\a.txt, pairs with NEW\a.txt:
// nothing of the second tree goes. The same letter mapped to a directory outside it is the
// control: its copies go.
TEST_F(Reliability, ADriveLetterMappedInsideTheSecondTreeChangesNothingThere) {
  if (!UnderWine()) GTEST_SKIP() << "the host maps the drive: under Wine only";
  const std::string drives = HostPath("C:\\");
  ASSERT_FALSE(drives.empty()) << "Wine gives no host path of C:\\";
  char letter = 0;
  for (char c = 'Q'; c <= 'X' && letter == 0; ++c) {
    if (GetDriveTypeA((std::string(1, c) + ":\\").c_str()) == DRIVE_NO_ROOT_DIR) letter = c;
  }
  ASSERT_NE(letter, 0) << "no free drive letter";
  const std::string drive = std::string(1, letter) + ":\\";
  // C:\ is the prefix's dosdevices/c: (or the drive_c it leads to), beside the other letters.
  const size_t devices = drives.find("/dosdevices/");
  const std::string prefix = drives.substr(0, devices != std::string::npos ? devices : drives.rfind("/drive_c"));
  const std::string device = prefix + "/dosdevices/" + std::string(1, static_cast<char>(letter - 'A' + 'a')) + ":";
  HostLinks links{{device}};
  for (const char* rel : {"a.txt", "sub\\a.txt", "sub\\sub\\a.txt"}) WriteWithDirs(neu + "\\" + rel, "same bytes");
  WriteWithDirs(outside + "\\a.txt", "same bytes");
  WriteWithDirs(outside + "\\sub\\a.txt", "same bytes");
  struct Case {
    const char* name;
    std::string target;
    bool deleted;
  };
  for (const Case& c : {Case{"inside the second tree", neu + "\\sub", false}, Case{"outside both trees", outside, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RunOnHost({"ln", "-sfn", HostPath(c.target), device}));
    ASSERT_TRUE(Exists(drive + "a.txt"));
    const SweepRun run = Sweep(work, drive, neu, console);
    ExpectOrdinaryEnd(run);
    EXPECT_EQ(run.HasDeletionOf(drive + "a.txt"), c.deleted) << run.log;
    EXPECT_EQ(run.HasDeletionOf(drive + "sub\\a.txt"), c.deleted) << run.log;
    EXPECT_EQ(Exists(c.target + "\\a.txt"), !c.deleted) << run.log;
    if (!c.deleted) {
      EXPECT_EQ(run.Deletions(), 0u) << run.log;
    }
  }
  for (const char* rel : {"a.txt", "sub\\a.txt", "sub\\sub\\a.txt"}) {
    EXPECT_EQ(ReadBytes(neu + "\\" + rel), "same bytes") << rel;
  }
}

// The control pair c, which a run must delete.
void WriteControlPair(const std::string& old, const std::string& neu) {
  WriteWithDirs(neu + "\\c", "control");
  WriteWithDirs(old + "\\c", "control");
}

// A directory a killed run moved aside (under the name a run gives it, its process long gone) is
// brought back when a later run pairs a file below it: the log says so (Reposto), its file is
// paired and deleted, and the emptied directory is removed; nothing is left aside.
TEST_F(Reliability, ADirectoryLeftAsideByAKilledRunComesBack) {
  WriteWithDirs(neu + "\\d\\f", "same bytes");
  const std::string aside = old_ + "\\" + AsideName("d", 255, AsideMaker{4000000, 1}, 0);
  WriteWithDirs(aside + "\\f", "same bytes");
  WriteControlPair(old_, neu);
  const SweepRun run = Run();
  ExpectOrdinaryEnd(run);
  EXPECT_TRUE(run.Has("Reposto " + old_ + "\\d")) << run.log;
  EXPECT_TRUE(run.HasDeletionOf(old_ + "\\d\\f")) << run.log;
  EXPECT_TRUE(run.Has("Directorio vazio eliminado " + old_ + "\\d")) << run.log;
  EXPECT_FALSE(Exists(old_ + "\\d"));
  EXPECT_FALSE(Exists(aside));
  std::vector<std::string> left;
  CollectAsideNames(old_, left);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(ReadBytes(neu + "\\d\\f"), "same bytes");
  EXPECT_TRUE(run.HasDeletionOf(old_ + "\\c")) << run.log;
}

// The first root given as a host link to a directory: whatever the run removes, the log names
// exactly that. The directory behind the link is not the link: it is either kept, with the link,
// or the log says the link's path was removed only if nothing is left at it.
TEST_F(Reliability, AFirstRootThatIsAHostLinkIsRemovedOnlyAsTheLogSays) {
  if (!UnderWine()) GTEST_SKIP() << "the host makes the link: under Wine only";
  ASSERT_FALSE(HostPath(tree.root()).empty()) << "Wine gives no host path of " << tree.root();
  const std::string real = tree / "REAL", link = tree / "OLD-link";
  WriteWithDirs(real + "\\x", "same bytes");
  WriteWithDirs(neu + "\\x", "same bytes");
  HostLinks links{{HostPath(tree.root()) + "/OLD-link"}};
  ASSERT_TRUE(RunOnHost({"ln", "-s", HostPath(real), HostPath(tree.root()) + "/OLD-link"}));
  const SweepRun run = Sweep(work, link, neu, console);
  ExpectOrdinaryEnd(run);
  const bool removalSaid = run.Has("Directorio vazio eliminado " + link + "\\");
  EXPECT_EQ(removalSaid, !Exists(link)) << run.log;
  if (!removalSaid) {
    EXPECT_TRUE(Exists(real)) << run.log;
  }
  EXPECT_TRUE(RunOnHost({"test", "-L", HostPath(tree.root()) + "/OLD-link"}) || removalSaid) << run.log;
  EXPECT_EQ(ReadBytes(neu + "\\x"), "same bytes");
}

}  // namespace
