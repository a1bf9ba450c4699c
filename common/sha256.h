#pragma once
// SHA-256 (FIPS 180-4), fed piece by piece so that a file can be hashed as its blocks are read.
// The program checks its own file with it (run/integrity.h); it takes nothing beyond the
// standard library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<unsigned char, 32>;

// A digest in progress: Sha256Init, any number of Sha256Update, then one Sha256Final.
struct Sha256 {
  uint32_t state[8];
  uint64_t length;           // bytes fed so far
  unsigned char pending[64]; // the start of a block not yet complete
  size_t pendingCount;
};

// Starts a digest of the empty message.
void Sha256Init(Sha256& hash);

// Appends n bytes to the message; n may be 0 and pieces may have any length.
void Sha256Update(Sha256& hash, const void* bytes, size_t n);

// The digest of everything fed since Sha256Init. The state is spent: start it again to reuse it.
Sha256Digest Sha256Final(Sha256& hash);

// The digest as 64 lowercase hexadecimal digits, the form sha256sum and CMake write.
std::string Sha256Hex(const Sha256Digest& digest);
