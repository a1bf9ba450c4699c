/*
 * Edits one line of prompt text and builds the terminal bytes that show it. ApplyKey turns a
 * decoded key into a change of text, cursor and selection, and DrawnLine measures the result and
 * scrolls it. Both share one EditLine, whose cursor must stay on an offset that UnitStarts yields.
 */
#include "run/line_editor.h"

#include <algorithm>
#include <vector>

#include "run/terminal_text.h"

namespace {

// Rescans from the start of the text, because character boundaries are defined by reading forward.
// For UTF-8 "aé" with the cursor at 3, the starts are 0, 1, 3 and the result is 1.
size_t PreviousStart(const EditLine& line) {
  const std::vector<size_t> starts = UnitStarts(line.text, line.utf8);
  const auto at = std::lower_bound(starts.begin(), starts.end(), line.cursor);
  return at == starts.begin() ? 0 : *(at - 1);
}

size_t NextStart(const EditLine& line) {
  // UnitLength reads the byte at the cursor, so the end is handled first; Delete there erases
  // nothing.
  if (line.cursor == line.text.size()) return line.cursor;
  return line.cursor + UnitLength(line.text, line.cursor, line.utf8);
}

// Backspace and Delete: a selection goes whole, otherwise the bytes from..to.
void Erase(EditLine& line, size_t from, size_t to) {
  if (line.selected) {
    line.text.clear();
    from = 0;
  } else {
    line.text.erase(from, to - from);
  }
  line.cursor = from;
  line.selected = false;
}

// False when the character did not fit; nothing changes then. The limit counts characters.
bool TypeText(EditLine& line, const std::string& character) {
  // A selection counts as zero because it is about to be replaced; unselected, 254 characters
  // accept one more and 255 refuse it.
  if ((line.selected ? 0 : Characters(line.text, line.utf8)) + 1 > MaxInputCharacters) return false;
  Erase(line, line.cursor, line.cursor);  // only a selection goes
  line.text.insert(line.cursor, character);
  line.cursor += character.size();
  return true;
}

void MoveCursor(EditLine& line, size_t offset) {
  line.selected = false;
  line.cursor = offset;
}

}  // namespace

EditLine NewEditLine(const std::string& text, bool utf8) { return EditLine{text, text.size(), true, 0, utf8}; }

bool ApplyKey(EditLine& line, const Key& key) {
  switch (key.kind) {
    case Key::Text:
      return TypeText(line, key.bytes);
    case Key::Backspace:
      Erase(line, PreviousStart(line), line.cursor);
      break;
    case Key::Delete:
      Erase(line, line.cursor, NextStart(line));
      break;
    case Key::Left:
      MoveCursor(line, PreviousStart(line));
      break;
    case Key::Right:
      MoveCursor(line, NextStart(line));
      break;
    case Key::Home:
      MoveCursor(line, 0);
      break;
    case Key::End:
      MoveCursor(line, line.text.size());
      break;
    default:
      break;
  }
  return true;
}

std::string DrawnLine(EditLine& line, int width) {
  const int room = width > 1 ? width - 1 : 1;
  const std::string_view text = line.text;
  const std::vector<size_t> starts = UnitStarts(text, line.utf8);
  const size_t units = starts.size() - 1;
  std::vector<int> columnAt(starts.size(), 0);  // columns before unit i
  for (size_t i = 0; i < units; ++i) {
    columnAt[i + 1] = columnAt[i] + UnitColumns(text.substr(starts[i], starts[i + 1] - starts[i]), line.utf8);
  }
  const auto indexOf = [&](size_t offset) {
    return static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin());
  };
  const size_t cursor = indexOf(line.cursor);
  // After an erase firstShown can lie past the text, which gives an index beyond starts; the next
  // two checks bring it back in range.
  size_t first = indexOf(line.firstShown);
  // One column is kept for a cursor at the end: at width 10, room is 9 and up to 8 columns show
  // unscrolled.
  if (columnAt[units] <= room - 1) first = 0;
  if (cursor < first) first = cursor;
  while (first < cursor && columnAt[cursor] - columnAt[first] > room - 1) ++first;
  line.firstShown = starts[first];
  size_t last = first;
  while (last < units && columnAt[last + 1] - columnAt[first] <= room) ++last;

  std::string out = "\r";
  const bool highlight = line.selected && last > first;
  if (highlight) out += "\x1b[7m";
  out.append(text.substr(starts[first], starts[last] - starts[first]));
  if (highlight) out += "\x1b[0m";
  out += "\x1b[K\r";
  const int cursorColumn = columnAt[cursor] - columnAt[first];
  // Terminals take a count of 0 as 1, so column 0 sends no move.
  if (cursorColumn > 0) out += "\x1b[" + std::to_string(cursorColumn) + "C";
  return out;
}
