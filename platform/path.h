#pragma once
// Path texts of the host system.
#include <string>
#include <string_view>

// The separator between the parts of a path, and the last character of a root path.
extern const char PathSeparator;
// Characters besides the separator that no name of a path may hold.
extern const char NotInNames[];

// Where the first character of text at or after from is one of chars (characters of the ASCII
// range), npos when none; from is where a character begins. Windows reads text in the ANSI code
// page: the second byte of a double-byte character (0x5C, the backslash's byte, in ソ or 表 under
// code page 932) belongs to that character and is never one of chars.
size_t FindCharacter(std::string_view text, std::string_view chars, size_t from = 0);

// Where the last character of text that is one of chars begins, npos when none (as FindCharacter).
size_t FindLastCharacter(std::string_view text, std::string_view chars);

// text ends in the separator, as a character of its own.
bool EndsInSeparator(std::string_view text);

// dir and name joined with one separator: dir + separator + name, or dir + name when dir already
// ends in the separator (a root).
std::string JoinPath(const std::string& dir, const std::string& name);

// text with a separator appended unless it already ends in one.
std::string WithTrailingSeparator(const std::string& text);

// Gives take each name of relative (names joined by the separator, empty ones included) in turn,
// with the part of relative before it (no trailing separator); stops at the first name for which
// take returns false, and returns false then.
template <typename Take>
bool ForEachName(std::string_view relative, Take take) {
  for (size_t start = 0; start <= relative.size();) {
    size_t end = FindCharacter(relative, std::string_view(&PathSeparator, 1), start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view before = relative.substr(0, start == 0 ? 0 : start - 1);
    if (!take(relative.substr(start, end - start), before)) return false;
    start = end + 1;
  }
  return true;
}

// root (a full path ending in the separator) as the directory that holds it, ending in the
// separator, and its name there; false for a root no directory holds (a file system's or a
// drive's).
bool SplitRoot(std::string_view root, std::string& parent, std::string& name);

// relative is a path below a root: names joined by the separator, none empty, "." or "..", and
// none holding a character the system reads as more than a name (Windows: "/" and ":"). The empty
// text, the root itself, is one.
bool IsPlainRelativePath(std::string_view relative);

// name has the form of an 8.3 short name (at most eight characters, then at most a full stop and
// three more, no blank): one that NTFS, FAT and SMB shares may also find as another entry's
// second name.
bool FitsShortNameForm(std::string_view name);

// a and b name the same path as the system compares names (Windows: without regard to letter case).
bool SamePathText(const std::string& a, const std::string& b);

// a and b are the same text, letters of the ASCII range compared without regard to case.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);

// path cut at its last separator: dir is what comes before it (empty when there is none), name
// what follows. Both are views into path: name, its end, is terminated wherever path is.
void SplitAtLastSeparator(std::string_view path, std::string_view& dir, std::string_view& name);
