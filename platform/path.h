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

// path cut at its last separator: dir is what comes before it (empty when there is none), name
// what follows.
void SplitAtLastSeparator(const std::string& path, std::string& dir, std::string& name);
