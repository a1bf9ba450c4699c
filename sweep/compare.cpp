#include "sweep/compare.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/field_forms.h"
#include "common/report.h"
#include "common/run_state.h"
#include "first_tree/first_tree.h"
#include "sweep/first_tree_change.h"

namespace {

// The pair in hand: process-wide for the run, as the walk's own state is.
InFile CounterpartFile;
bool CounterpartMayBeSecondTree = false;  // its directory is, or may be, one of the second tree
int64_t WalkedSize = 0;
int64_t CounterpartSize = 0;
double PairBytes = 0;       // bytes compared in the current pair; at its end the pair's length
double FirstDiffPos = 0;    // 1-based position of the pair's first differing byte
int64_t PairDiffCount = 0;  // differing byte positions in the current pair
bool CounterpartFailed = false;
bool FirstDiffPending = false;

// What was read of one file and not yet compared, and the block taken from it last.
struct Chunk {
  alignas(64) unsigned char bytes[ReadSize];
  size_t filled = 0;
  size_t used = 0;
  const unsigned char* block = bytes;
};
Chunk WalkedChunk;
Chunk CounterpartChunk;

// The counterpart's path below the first root: the first tree is reached only from its root. Kept
// in one buffer for the run, as the paths are: it is asked for once per file.
const std::string& CounterpartBelowRoot() {
  static std::string below;
  below.assign(CounterpartPath, Param1Root.size(), std::string::npos);
  return below;
}

bool UsedUp(const Chunk& chunk) { return chunk.used == chunk.filled; }

// The next block of the chunk, from what was read last; its length (0: nothing is left of it).
size_t TakeBlock(Chunk& chunk) {
  const size_t n = std::min(BlockSize, chunk.filled - chunk.used);
  chunk.block = chunk.bytes + chunk.used;
  chunk.used += n;
  return n;
}

void Refill(InFile& file, Chunk& chunk, const std::string& path) {
  chunk.used = 0;
  chunk.filled = 0;
  if (!ReadFileBytes(file, reinterpret_cast<char*>(chunk.bytes), ReadSize, chunk.filled)) {
    FatalIoError("ler " + path);
  }
}

// Both chunks used up, as they are before every read but after one that came back short: one read
// of each file, the two in flight together where the system allows.
void RefillBoth() {
  ReadAsk walked{&WalkedFile, reinterpret_cast<char*>(WalkedChunk.bytes), ReadSize};
  ReadAsk counterpart{&CounterpartFile, reinterpret_cast<char*>(CounterpartChunk.bytes), ReadSize};
  const bool read = ReadBothFiles(walked, counterpart);
  CheckClosings();
  if (!read) FatalIoError("ler " + (walked.ok ? CounterpartPath : WalkedPath));
  WalkedChunk.used = 0;
  WalkedChunk.filled = walked.got;
  CounterpartChunk.used = 0;
  CounterpartChunk.filled = counterpart.got;
}

size_t ReadBlock(InFile& file, Chunk& chunk, const std::string& path) {
  if (UsedUp(chunk)) Refill(file, chunk, path);
  return TakeBlock(chunk);
}

bool AtEnd(InFile& file, const std::string& path) {
  bool atEnd = false;
  if (!TestFileEnd(file, atEnd)) FatalIoError("testar o fim de " + path);
  return atEnd;
}

// Every byte read of the file has been compared, and the file has no more.
bool AllCompared(InFile& file, const Chunk& chunk, const std::string& path) {
  return chunk.used == chunk.filled && AtEnd(file, path);
}

void CloseCounterpart() {
  if (IsOpen(CounterpartFile) && !CloseInFile(CounterpartFile)) {
    FatalIoError("fechar " + CounterpartPath);
  }
}

// A counterpart that was read-only at its open is one the delete refuses, and one that is, or may
// be, a file of the second tree is never deleted: either stays without a deletion being tried.
bool KeptWithoutTrying() { return CounterpartFile.readOnly || CounterpartMayBeSecondTree; }

// A counterpart that stays, whatever comes next, is closed with the next pair's calls.
void CloseKeptCounterpart() {
  CloseInFileLater(CounterpartFile, CounterpartPath);
  CheckClosings();
}

// Counts count positions starting at offset within the pair as differing.
void NoteDifferences(double offset, int64_t count, size_t firstIndex) {
  if (count == 0) return;
  PairDiffCount += count;
  DiffBytes += count;
  if (FirstDiffPending) {
    FirstDiffPos = offset + static_cast<double>(firstIndex) + 1;
    FirstDiffPending = false;
  }
}

// One block of each file: n bytes of the walked file, m of the counterpart. Bytes that one side
// lacks count as differing, so a file that changes under the comparison is never taken as equal.
void CompareBlocks(size_t n, size_t m) {
  const unsigned char* walkedBlock = WalkedChunk.block;
  const unsigned char* counterpartBlock = CounterpartChunk.block;
  size_t common = std::min(n, m);
  if (std::memcmp(walkedBlock, counterpartBlock, common) != 0) {
    // The position of the first difference matters only for the pair's first differing block.
    size_t first = 0;
    if (FirstDiffPending) {
      first = static_cast<size_t>(
          std::mismatch(walkedBlock, walkedBlock + common, counterpartBlock).first - walkedBlock);
    }
    NoteDifferences(PairBytes, static_cast<int64_t>(CountDifferences(walkedBlock, counterpartBlock, common)),
                    first);
  }
  size_t longer = std::max(n, m);
  NoteDifferences(PairBytes, static_cast<int64_t>(longer - common), common);
  PairBytes += static_cast<double>(longer);
}

// The counterpart still has bytes once the walked file has ended: each one differs.
void CompareCounterpartRest() {
  // What was read and not compared, then what the file holds beyond: one end test either way.
  int64_t rest = static_cast<int64_t>(CounterpartChunk.filled - CounterpartChunk.used);
  if (!AtEnd(CounterpartFile, CounterpartPath)) {
    rest += std::max<int64_t>(CounterpartFile.size - CounterpartFile.position, 1);
  }
  if (rest == 0) return;
  NoteDifferences(PairBytes, rest, 0);
  PairBytes += static_cast<double>(rest);
}

// text right-aligned in w characters (whole when longer), appended to line: the field form of
// Pad without a string of its own.
void AppendPadded(std::string& line, const std::string& text, size_t w) {
  if (text.size() < w) line.append(w - text.size(), ' ');
  line += text;
}

// The console's line after every compared pair. It is built in one buffer kept for the run: a
// line per file made of a dozen joined pieces would cost as many allocations.
void WriteStatistics() {
  static std::string line;
  line.clear();
  AppendPadded(line, HashForm(PairBytes), 11);
  AppendPadded(line, HashForm(TotalBytes), 12);
  line += "=tb  ";
  AppendPadded(line, IntegerForm(FilesSeen), 6);
  line += "=nf  ";
  AppendPadded(line, IntegerForm(DirsSeen), 6);
  line += "=nd  ";
  AppendPadded(line, IntegerForm(ErrorCount), 8);
  line += "=ef  ";
  AppendPadded(line, IntegerForm(DiffBytes), 10);
  line += "=eb .";
  line += LineEnd;
  WriteConsoleText(line);
}

// The next block of at most BlockSize bytes of each file, from what was read last or from a new
// read of up to ReadSize bytes; returns its length (0 at the end of the file).
size_t ReadWalkedBlock() { return ReadBlock(WalkedFile, WalkedChunk, WalkedPath); }

size_t ReadCounterpartBlock() { return ReadBlock(CounterpartFile, CounterpartChunk, CounterpartPath); }

// Opens the counterpart, together with the walked file asked for ahead, and reads its size; sets
// CounterpartFailed when it cannot be opened. False, with nothing made of the pair, when the walked
// file cannot be opened.
bool OpenCounterpart(OpenAhead& walkedOpen) {
  const bool opened =
      OpenFirstTreeFile(CounterpartBelowRoot(), CounterpartFile, CounterpartMayBeSecondTree, &walkedOpen);
  // The closes of the pair before went with these opens.
  CheckClosings();
  if (!FinishOpenAhead(walkedOpen)) return false;
  // What a killed run left aside and this run's open brought back is said before its pair.
  for (std::string path; FirstTreeBroughtBack(path);) WriteBoth("Reposto " + path);
  if (!opened) {
    WriteBoth("***???*** Nao trata (nao acede a) " + CounterpartPath);
    ErrorCount += 1;
    CounterpartFailed = true;
    return true;
  }
  if (!QueryFileSize(CounterpartFile, CounterpartSize)) {
    FatalIoError("obter o tamanho de " + CounterpartPath);
  }
  if (CounterpartSize == 0) CloseCounterpart();
  return true;
}

// The line of an identical pair whose counterpart stays, built in a buffer kept for the run: a
// tree of read-only copies gives one per file.
void WriteKeptAsEqual(const std::string& bytes) {
  static std::string line;
  line.assign(bytes).append(" Ficheiros iguais ").append(WalkedPath).append(" ").append(CounterpartPath);
  WriteBoth(line);
}

// Deletes the counterpart of an identical pair and writes the outcome.
void RemoveDuplicate() {
  std::string bytes = Pad(HashForm(PairBytes), 11);
  // Such a counterpart gets its line at once, with no line ahead to take back and, as nothing is
  // deleted, no console to check first.
  if (KeptWithoutTrying()) {
    WriteKeptAsEqual(bytes);
    return;
  }
  // A console that has failed must be found before a deletion, not after it.
  FlushConsoleChecked();
  // The counterpart is set aside, then the deletion's line is written, then it is deleted: a log
  // that cannot be written stops the run with nothing deleted, no deletion is ever missing from
  // the log, and no line ever names a file still at its own name, whatever ends the run. The
  // walked file is checked after the line: a walked file that is the log itself has grown by it,
  // and its twin stays.
  const bool deleted = ChangeFirstTree(
      bytes + " Ficheiro igual eliminado " + CounterpartPath,
      [] { return SetFirstTreeFileAside(CounterpartBelowRoot(), CounterpartFile.id, CounterpartFile.changed); },
      [] { return DeleteFileSetAside(WalkedPath, WalkedFile.id); });
  if (deleted) {
    DeletedCount += 1;
  } else {
    WriteKeptAsEqual(bytes);
  }
}

void CompareContents() {
  PairDiffCount = 0;
  PairBytes = 0;
  FirstDiffPending = true;
  int64_t blocks = 0;
  WalkedChunk.filled = WalkedChunk.used = 0;
  CounterpartChunk.filled = CounterpartChunk.used = 0;
  if (WalkedSize > static_cast<int64_t>(ReadSize)) {
    ExpectSequentialRead(WalkedFile);
    ExpectSequentialRead(CounterpartFile);
  }
  while (!AllCompared(WalkedFile, WalkedChunk, WalkedPath)) {
    if (UsedUp(WalkedChunk) && UsedUp(CounterpartChunk)) RefillBoth();
    size_t n = ReadWalkedBlock();
    // A file cut short under the comparison: its end test was answered from the size seen before.
    if (n == 0) break;
    ++blocks;
    if (blocks % 10000 == 0) WriteConsoleText(IntegerForm(blocks / 10000) + " ");
    size_t m = ReadCounterpartBlock();
    CompareBlocks(n, m);
  }
  CompareCounterpartRest();
  if (blocks > 10) WriteConsoleText(LineEnd);
  // A counterpart about to be deleted is closed first; one that stays goes with the next pair's calls.
  if (!FirstDiffPending || KeptWithoutTrying()) {
    CloseKeptCounterpart();
  } else {
    CloseCounterpart();
  }
  if (!FirstDiffPending) {
    ErrorCount += 1;
    WriteBoth("***???*** Dif " + IntegerForm(PairDiffCount) + " " + WalkedPath + " pos " +
              RealForm(FirstDiffPos) + " de " + RealForm(PairBytes));
  } else {
    RemoveDuplicate();
  }
  TotalBytes += PairBytes;
  WriteStatistics();
}

}  // namespace

size_t CountDifferences(const unsigned char* a, const unsigned char* b, size_t n) {
  // Summed in pieces whose count fits 16 bits: the compiler then keeps eight 16-bit sums per
  // vector register instead of two 64-bit ones, and does far less widening per 16 bytes.
  constexpr size_t pieceLength = 65535;
  size_t count = 0;
  for (size_t start = 0; start < n; start += pieceLength) {
    const size_t end = std::min(n, start + pieceLength);
    uint16_t piece = 0;
    for (size_t i = start; i < end; ++i) piece += a[i] != b[i];
    count += piece;
  }
  return count;
}

void CheckClosings() {
  for (std::string path; ClosingFailed(path);) FatalIoError("fechar " + path);
}

bool ComparePair(OpenAhead& walkedOpen) {
  CounterpartFailed = false;
  if (!OpenCounterpart(walkedOpen)) return false;
  if (CounterpartFailed) return true;
  if (!QueryFileSize(WalkedFile, WalkedSize)) FatalIoError("obter o tamanho de " + WalkedPath);
  if (WalkedSize != CounterpartSize) {
    ErrorCount += 1;
    WriteBoth("***???*** C.f1:" + IntegerForm(WalkedSize) + "*" + WalkedPath + ", C.f2:" +
              IntegerForm(CounterpartSize) + "*" + CounterpartPath);
    CloseKeptCounterpart();
    return true;
  }
  if (WalkedSize == 0) {
    PairBytes = 0;
    RemoveDuplicate();
    return true;
  }
  CompareContents();
  return true;
}
