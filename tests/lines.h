#pragma once
// The program's lines cut apart (every line it writes ends in CR LF) and looked up. Shared by the
// Linux and the Windows tests.
#include <algorithm>
#include <string>
#include <vector>

// text cut at every CR LF; a last piece without a line end is kept, an empty last piece is not.
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The same cut at every LF, with bare set when a line ends in a lone LF or not at all.
inline std::vector<std::string> CrLfLines(const std::string& text, bool& bare) {
  std::vector<std::string> lines;
  bare = false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      bare = true;
      lines.push_back(text.substr(start));
      break;
    }
    if (lf == start || text[lf - 1] != '\r') {
      bare = true;
      lines.push_back(text.substr(start, lf - start));
    } else {
      lines.push_back(text.substr(start, lf - 1 - start));
    }
    start = lf + 1;
  }
  return lines;
}

// lines holds line, whole.
inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// lines joined with line feeds, for a failure's message.
inline std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}
