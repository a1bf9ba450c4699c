#include "platform/path.h"

#include <windows.h>

const char PathSeparator = '\\';
// "/" separates names too, and ":" names a drive or a stream.
const char NotInNames[] = "/:";

bool SamePathText(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}
