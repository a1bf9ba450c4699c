#include "platform/path.h"

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == PathSeparator) return dir + name;
  return dir + PathSeparator + name;
}

std::string WithTrailingSeparator(const std::string& text) {
  if (!text.empty() && text.back() == PathSeparator) return text;
  return text + PathSeparator;
}

bool IsPlainRelativePath(const std::string& relative) {
  size_t start = 0;
  while (start <= relative.size() && !relative.empty()) {
    size_t end = relative.find(PathSeparator, start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find_first_of(NotInNames) != std::string::npos) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

void SplitAtLastSeparator(const std::string& path, std::string& dir, std::string& name) {
  const size_t at = path.rfind(PathSeparator);
  if (at == std::string::npos) {
    dir.clear();
    name = path;
  } else {
    dir = path.substr(0, at);
    name = path.substr(at + 1);
  }
}
