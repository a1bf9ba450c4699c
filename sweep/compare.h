#pragma once
// Comparison of one walked file with its counterpart, and deletion of an identical counterpart.
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

constexpr size_t BlockSize = 30720;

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

// Read the next block of at most BlockSize bytes of each file; return the count read.
size_t ReadWalkedBlock();
size_t ReadCounterpartBlock();

// The number of positions below n where a and b differ.
size_t CountDifferences(const unsigned char* a, const unsigned char* b, size_t n);
