#pragma once
// Comparison of one walked file with its counterpart, and deletion of an identical counterpart.
#include <cstddef>

#include "platform/file.h"

constexpr size_t BlockSize = 30720;
// Files are read this many bytes at a time and compared block by block from there: a read per
// block would cost a system call every 30,720 bytes, and pieces much larger than this no longer
// stay in the processor's cache between the read and the comparison.
constexpr size_t ReadSize = 8 * BlockSize;

// Opens WalkedFile (at WalkedPath, asked for ahead in walkedOpen) together with the file at
// CounterpartPath, compares the two, writes the pair's verdict and, for an identical pair, deletes
// the counterpart. Returns with WalkedFile still open and the counterpart closed (or let go, to be
// closed with the next pair's calls). False, with nothing written or changed, when the walked file
// could not be opened: the caller reports it. Per-pair problems are counted and reported; failed
// reads, closes and writes end the run.
bool ComparePair(OpenAhead& walkedOpen);

// Ends the run when a close made with a later pair's calls (CloseInFileLater) failed.
void CheckClosings();

// The number of positions below n where a and b differ.
size_t CountDifferences(const unsigned char* a, const unsigned char* b, size_t n);
