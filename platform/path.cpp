#include "platform/path.h"

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == PathSeparator) return dir + name;
  return dir + PathSeparator + name;
}

std::string WithTrailingSeparator(const std::string& text) {
  if (!text.empty() && text.back() == PathSeparator) return text;
  return text + PathSeparator;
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
