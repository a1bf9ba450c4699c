#include "run/integrity.h"

#include <cstring>

#include "common/sha256.h"
#include "platform/file.h"
#include "sweep/compare.h"

namespace {

const char SealMarker[] = "TOLVARIN-SEAL-SHA256:";
constexpr size_t MarkerSize = sizeof SealMarker - 1;
static_assert(SealSize == MarkerSize + 64);

// The bytes held back from earlier reads, then the block just read. The last SealSize bytes seen
// may be the trailer, so they are hashed only once more bytes have followed them: the file is
// read once, front to back, without asking for its size.
unsigned char HeldBytes[SealSize + BlockSize];

}  // namespace

SealVerdict CheckSeal(const std::string& path) {
  InFile file;
  if (path.empty() || !OpenFileForReading(path, file)) return SealVerdict::Unreadable;
  Sha256 hash;
  Sha256Init(hash);
  size_t held = 0;
  bool readAll = true;
  for (;;) {
    size_t got = 0;
    if (!ReadFileBytes(file, reinterpret_cast<char*>(HeldBytes + held), BlockSize, got)) {
      readAll = false;
      break;
    }
    size_t seen = held + got;
    if (seen > SealSize) {
      size_t ready = seen - SealSize;
      Sha256Update(hash, HeldBytes, ready);
      std::memmove(HeldBytes, HeldBytes + ready, SealSize);
      held = SealSize;
    } else {
      held = seen;
    }
    // A short read is the end of the file as it was at the open; a program file does not grow.
    if (got < BlockSize) break;
  }
  CloseInFile(file);
  if (!readAll) return SealVerdict::Unreadable;
  if (held < SealSize || std::memcmp(HeldBytes, SealMarker, MarkerSize) != 0) return SealVerdict::NotSealed;
  std::string digits = Sha256Hex(Sha256Final(hash));
  return std::memcmp(HeldBytes + MarkerSize, digits.data(), digits.size()) == 0 ? SealVerdict::Sealed
                                                                                : SealVerdict::NotSealed;
}
