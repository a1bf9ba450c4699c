/*
 * Cuts, joins and checks path texts without touching the file system. Separators are looked for
 * with FindCharacter and FindLastCharacter, which each platform implements, so that a separator's
 * byte inside a double-byte character never splits a name. No call changes shared state, and the
 * views SplitAtLastSeparator hands out live only as long as the caller's text.
 */
#include "platform/path.h"

namespace {

const std::string_view Separator(&PathSeparator, 1);

}  // namespace

bool EndsInSeparator(std::string_view text) {
  // A separator's byte at the end may be the second byte of a character: only a character found
  // from the start tells.
  return !text.empty() && text.back() == PathSeparator && FindLastCharacter(text, Separator) == text.size() - 1;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (EndsInSeparator(dir)) return dir + name;
  return dir + PathSeparator + name;
}

std::string WithTrailingSeparator(const std::string& text) {
  if (EndsInSeparator(text)) return text;
  return text + PathSeparator;
}

bool IsPlainRelativePath(std::string_view relative) {
  if (relative.empty()) return true;
  // A leading, doubled or trailing separator arrives here as an empty name, so "a/" and "a//b" are
  // refused.
  return ForEachName(relative, [](std::string_view name, std::string_view) {
    return !name.empty() && name != "." && name != ".." && FindCharacter(name, NotInNames) == std::string_view::npos;
  });
}

bool SplitRoot(std::string_view root, std::string& parent, std::string& name) {
  // "/srv/data/" loses its end and splits into "/srv/" and "data"; "/" becomes empty and "C:\"
  // becomes "C:", with no separator left to cut at, so both fail.
  if (EndsInSeparator(root)) root.remove_suffix(1);
  const size_t at = FindLastCharacter(root, Separator);
  if (at == std::string_view::npos || at + 1 >= root.size()) return false;
  parent.assign(root.substr(0, at + 1));
  name.assign(root.substr(at + 1));
  return true;
}

void SplitAtLastSeparator(std::string_view path, std::string_view& dir, std::string_view& name) {
  const size_t at = FindLastCharacter(path, Separator);
  dir = at == std::string_view::npos ? std::string_view() : path.substr(0, at);
  name = at == std::string_view::npos ? path : path.substr(at + 1);
}

bool FitsShortNameForm(std::string_view name) {
  // The first full stop ends the base: "a.b.c" leaves "b.c", refused for its second one, and
  // ".git" has an empty base.
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
         extension.find('.') == std::string_view::npos && name.find(' ') == std::string_view::npos;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
