#include "platform/file.h"

#include <algorithm>

#include "platform/file_backend.h"

namespace {

// Both systems take a read of up to this much in one call.
constexpr size_t MostPerRead = size_t{1} << 30;

}  // namespace

bool ReadFileBytes(InFile& file, char* buffer, size_t n, size_t& got) {
  got = 0;
  file.endSeen = false;
  while (got < n) {
    const size_t ask = std::min(n - got, MostPerRead);
    size_t r = 0;
    if (!ReadOnce(file, buffer + got, ask, r)) return false;
    if (r == 0) {
      file.endSeen = true;
      break;
    }
    got += r;
    // At the size last seen, a read that came back short found the end, and one that filled the
    // buffer leaves the question to the end test: another read would only confirm the end. Short
    // of it, a short read is taken as a pause, not as the end, and the loop asks again.
    if (file.position + static_cast<int64_t>(got) >= file.size) {
      file.endSeen = r < ask;
      break;
    }
  }
  file.position += static_cast<int64_t>(got);
  return true;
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
