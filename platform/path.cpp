#include "platform/path.h"

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == PathSeparator) return dir + name;
  return dir + PathSeparator + name;
}

std::string WithTrailingSeparator(const std::string& text) {
  if (!text.empty() && text.back() == PathSeparator) return text;
  return text + PathSeparator;
}
