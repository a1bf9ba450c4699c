#include "run/terminal_text.h"

#include <cwchar>

// Bytes of the character starting at i. Without a UTF-8 codeset every byte is a character; a
// malformed sequence counts byte by byte so that nothing is ever skipped over.
size_t UnitLength(std::string_view text, size_t i, bool utf8) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (!utf8 || lead < 0xC2 || lead > 0xF4) return 1;
  const size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + need > text.size()) return 1;
  for (size_t k = 1; k < need; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return need;
}

// Offsets where characters start, followed by text.size().
std::vector<size_t> UnitStarts(std::string_view text, bool utf8) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); i += UnitLength(text, i, utf8)) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

size_t Characters(std::string_view text, bool utf8) { return UnitStarts(text, utf8).size() - 1; }

int UnitColumns(std::string_view unit, bool utf8) {
  if (!utf8 || unit.size() == 1) return 1;
  const auto lead = static_cast<unsigned char>(unit[0]);
  char32_t code = unit.size() == 2 ? (lead & 0x1F) : unit.size() == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t k = 1; k < unit.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(unit[k]) & 0x3F);
  }
  const int columns = wcwidth(static_cast<wchar_t>(code));
  return columns < 0 ? 1 : columns;
}

namespace {

int Columns(std::string_view text, bool utf8) {
  int total = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t length = UnitLength(text, i, utf8);
    total += UnitColumns(text.substr(i, length), utf8);
    i += length;
  }
  return total;
}

}  // namespace

// Greedy word wrap, paragraph by paragraph. Spaces inside a line are kept as written; the ones
// where a line breaks are dropped. A word wider than the line is cut wherever the line is full.
std::vector<std::string> WrapText(std::string_view text, int width, bool utf8) {
  std::vector<std::string> lines;
  size_t paragraphStart = 0;
  for (;;) {
    const size_t newline = text.find('\n', paragraphStart);
    std::string_view paragraph = text.substr(
        paragraphStart, newline == std::string_view::npos ? std::string_view::npos
                                                          : newline - paragraphStart);
    std::string line;
    int lineColumns = 0;
    size_t i = 0;
    while (i < paragraph.size()) {
      const size_t gapStart = i;
      while (i < paragraph.size() && paragraph[i] == ' ') ++i;
      const std::string_view gap = paragraph.substr(gapStart, i - gapStart);
      const size_t wordStart = i;
      while (i < paragraph.size() && paragraph[i] != ' ') ++i;
      const std::string_view word = paragraph.substr(wordStart, i - wordStart);
      if (word.empty()) break;  // trailing spaces
      const int gapColumns = static_cast<int>(gap.size());
      const int wordColumns = Columns(word, utf8);
      if (lineColumns + gapColumns + wordColumns <= width) {
        line.append(gap);
        line.append(word);
        lineColumns += gapColumns + wordColumns;
        continue;
      }
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
        lineColumns = 0;
      }
      if (wordColumns <= width) {
        line.assign(word);
        lineColumns = wordColumns;
        continue;
      }
      for (size_t k = 0; k < word.size();) {
        const size_t length = UnitLength(word, k, utf8);
        const std::string_view unit = word.substr(k, length);
        const int unitColumns = UnitColumns(unit, utf8);
        if (lineColumns > 0 && lineColumns + unitColumns > width) {
          lines.push_back(line);
          line.clear();
          lineColumns = 0;
        }
        line.append(unit);
        lineColumns += unitColumns;
        k += length;
      }
    }
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    paragraphStart = newline + 1;
  }
  return lines;
}
