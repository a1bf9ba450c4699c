#pragma once
// Path texts of the host system.
#include <string>

// The separator between the parts of a path, and the last character of a root path.
extern const char PathSeparator;

// dir and name joined with one separator: dir + separator + name, or dir + name when dir already
// ends in the separator (a root).
std::string JoinPath(const std::string& dir, const std::string& name);

// text with a separator appended unless it already ends in one.
std::string WithTrailingSeparator(const std::string& text);
