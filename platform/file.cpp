#include "platform/file.h"

#include <algorithm>

#include "platform/file_backend.h"

namespace {

// Both systems take a read of up to this much in one call.
constexpr size_t MostPerRead = size_t{1} << 30;

// Takes a read of r bytes, asked for ask, into got; true when the reading goes on: short of n and
// of the size last seen. At the size last seen, a read that came back short found the end, and one
// that filled the buffer leaves the question to the end test: another read would only confirm the
// end. Short of it, a short read is taken as a pause, not as the end, and the reading asks again.
bool TakeRead(InFile& file, size_t ask, size_t r, size_t n, size_t& got) {
  if (r == 0) {
    file.endSeen = true;
    return false;
  }
  got += r;
  if (file.position + static_cast<int64_t>(got) >= file.size) {
    file.endSeen = r < ask;
    return false;
  }
  return got < n;
}

// Reads on from got bytes, then moves the position on by all that was read.
bool ReadOn(InFile& file, char* buffer, size_t n, size_t& got, bool goOn) {
  while (goOn) {
    const size_t ask = std::min(n - got, MostPerRead);
    size_t r = 0;
    if (!ReadOnce(file, buffer + got, ask, r)) return false;
    goOn = TakeRead(file, ask, r, n, got);
  }
  file.position += static_cast<int64_t>(got);
  return true;
}

}  // namespace

bool ReadFileBytes(InFile& file, char* buffer, size_t n, size_t& got) {
  got = 0;
  file.endSeen = false;
  return ReadOn(file, buffer, n, got, n > 0);
}

bool ReadBothFiles(ReadAsk& first, ReadAsk& second) {
  ReadAsk* asks[2] = {&first, &second};
  ReadAsk reads[2];
  for (int i = 0; i < 2; ++i) {
    asks[i]->got = 0;
    asks[i]->ok = true;
    asks[i]->file->endSeen = false;
    reads[i] = *asks[i];
    reads[i].n = std::min(asks[i]->n, MostPerRead);
  }
  ReadOnceEach(reads[0], reads[1]);
  // The first read's error is the one noted when both failed; the second's rest is not read then.
  first.ok = reads[0].ok &&
             ReadOn(*first.file, first.buffer, first.n, first.got,
                    TakeRead(*first.file, reads[0].n, reads[0].got, first.n, first.got));
  if (!first.ok) {
    second.ok = reads[1].ok;
    return false;
  }
  second.ok = reads[1].ok &&
              ReadOn(*second.file, second.buffer, second.n, second.got,
                     TakeRead(*second.file, reads[1].n, reads[1].got, second.n, second.got));
  return second.ok;
}

bool TestFileEnd(InFile& file, bool& atEnd) {
  if (file.position < file.size) {
    atEnd = false;
    return true;
  }
  if (file.endSeen) {
    atEnd = true;
    return true;
  }
  // Short of the size last seen nothing needs asking; past it, the file may have grown.
  if (!AskFileSize(file, file.size)) return false;
  atEnd = file.position >= file.size;
  return true;
}
