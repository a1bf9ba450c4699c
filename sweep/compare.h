#pragma once
// Comparison of one walked file with its counterpart, and deletion of an identical counterpart.
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

constexpr size_t BlockSize = 30720;
// Files are read this many bytes at a time and compared block by block from there: a read per
// block would cost a system call every 30,720 bytes, and pieces much larger than this no longer
// stay in the processor's cache between the read and the comparison.
constexpr size_t ReadSize = 8 * BlockSize;

extern InFile CounterpartFile;
extern int64_t WalkedSize;
extern int64_t CounterpartSize;
extern double PairBytes;       // bytes compared in the current pair; at its end the pair's length
extern double FirstDiffPos;    // 1-based position of the pair's first differing byte
extern int64_t PairDiffCount;  // differing byte positions in the current pair
extern bool CounterpartFailed;
extern bool FirstDiffPending;

// Compares WalkedFile (open, at WalkedPath) with the file at CounterpartPath, writes the pair's
// verdict and, for an identical pair, deletes the counterpart. Returns with WalkedFile still open
// and the counterpart closed. Per-pair problems are counted and reported; failed reads, closes
// and writes end the run.
void ComparePair();

// Opens the counterpart and reads its size; sets CounterpartFailed when it cannot be opened.
void OpenCounterpart();

// Deletes the counterpart of an identical pair and writes the outcome.
void RemoveDuplicate();

// The next block of at most BlockSize bytes of each file, from what was read last or from a new
// read of up to ReadSize bytes; return its length (0 at the end of the file).
size_t ReadWalkedBlock();
size_t ReadCounterpartBlock();

// The number of positions below n where a and b differ.
size_t CountDifferences(const unsigned char* a, const unsigned char* b, size_t n);
