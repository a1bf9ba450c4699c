// The prompts' line editor, in process: what each key does to the line, and what is drawn on a
// terminal of a given width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/line_editor.h"

namespace {

// The character is one whole character, so it may hold several bytes, as "\xc3\xa9" does on a
// UTF-8 line.
Key Text(const std::string& character) { return Key{Key::Text, character}; }
const Key Backspace{Key::Backspace, ""};
const Key Delete{Key::Delete, ""};
const Key Left{Key::Left, ""};
const Key Right{Key::Right, ""};
const Key Home{Key::Home, ""};
const Key End{Key::End, ""};
const Key Other{Key::Other, ""};

// Cuts the text byte by byte, so it suits single-byte text only: a UTF-8 character would come
// apart into several keys.
std::vector<Key> Typed(const std::string& text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(Text(std::string(1, c)));
  return keys;
}

TEST(LineEditor, KeysEditTheLine) {
  struct Case {
    const char* name;
    std::string start;
    bool utf8;
    std::vector<Key> keys;
    std::string text;
    // NewEditLine puts the cursor at the end with the text selected: "/home/ana" starts at 9. Left
    // on a selected "abc" goes from 3 to 2, so X lands before the c and the cursor ends at 3.
    size_t cursor;
    bool selected;
  };
  const std::vector<Case> cases = {
      {"nothing typed keeps the offered text selected", "/home/ana", false, {}, "/home/ana", 9, true},
      {"the first key typed replaces the selection", "/home/ana", false, Typed("/x"), "/x", 2, false},
      {"Backspace clears the selection", "/home/ana", false, {Backspace}, "", 0, false},
      {"Delete clears the selection", "/home/ana", false, {Delete}, "", 0, false},
      {"a key that does nothing keeps the selection", "abc", false, {Other}, "abc", 3, true},
      {"End drops the selection, then Backspace erases one", "abc", false, {End, Backspace}, "ab", 2, false},
      {"Home then Delete erases the first", "abc", false, {Home, Delete}, "bc", 0, false},
      {"Left and typing inserts before the cursor", "abc", false, {Left, Text("X")}, "abXc", 3, false},
      {"Right at the end stays", "abc", false, {Right, Right}, "abc", 3, false},
      {"Backspace at the start does nothing", "abc", false, {Home, Backspace}, "abc", 0, false},
      {"Delete at the end does nothing", "abc", false, {End, Delete}, "abc", 3, false},
      {"UTF-8: Backspace erases a whole character", "a\xc3\xa9", true, {End, Backspace}, "a", 1, false},
      {"UTF-8: Left steps over a whole character", "\xc3\xa9\xe2\x82\xac", true, {Left, Left, Delete},
       "\xe2\x82\xac", 0, false},
      {"single bytes: Backspace erases one byte", "a\xc3\xa9", false, {End, Backspace}, "a\xc3", 2, false},
  };
  for (const Case& c : cases) {
    EditLine line = NewEditLine(c.start, c.utf8);
    // True even for keys that change nothing, such as Other or Backspace at the start; a refusal
    // is expected only for a character that does not fit.
    for (const Key& key : c.keys) EXPECT_TRUE(ApplyKey(line, key)) << c.name;
    EXPECT_EQ(line.text, c.text) << c.name;
    EXPECT_EQ(line.cursor, c.cursor) << c.name;
    EXPECT_EQ(line.selected, c.selected) << c.name;
  }
}

TEST(LineEditor, TakesAtMostMaxInputCharactersCountingCharactersNotBytes) {
  for (const bool utf8 : {false, true}) {
    const std::string character = utf8 ? "\xc3\xa9" : "e";
    EditLine line = NewEditLine("old", utf8);
    // The first key replaces the selected "old", which is why the full count of characters fits.
    for (size_t i = 0; i < MaxInputCharacters; ++i) ASSERT_TRUE(ApplyKey(line, Text(character))) << i;
    const std::string full = line.text;
    EXPECT_FALSE(ApplyKey(line, Text(character)));
    EXPECT_EQ(line.text, full);
    // On the UTF-8 line this is twice the limit in bytes, which shows that the limit counts
    // characters.
    EXPECT_EQ(line.text.size(), MaxInputCharacters * character.size());
    // A full line still takes a character in place of a selection, or after one is erased.
    EXPECT_TRUE(ApplyKey(line, Backspace));
    EXPECT_TRUE(ApplyKey(line, Text(character)));
    line.selected = true;
    EXPECT_TRUE(ApplyKey(line, Text("x")));
    EXPECT_EQ(line.text, "x");
  }
}

TEST(LineEditor, DrawsWhatFitsAndKeepsTheCursorOnScreen) {
  struct Case {
    const char* name;
    std::string text;
    size_t cursor;
    bool selected;
    int width;
    // "\r" returns to the first column, "\x1b[K" clears what an earlier, longer drawing left, and
    // "\x1b[nC" moves the cursor n columns right. At column 0 the move is left out, since
    // terminals take a count of 0 as 1.
    std::string drawn;
  };
  // At width 6 five columns are usable. With the cursor at 10, after the last character, it needs
  // a column of its own, so four characters show, from index 6: "ghij". An empty selected line
  // draws no reverse video.
  const std::vector<Case> cases = {
      {"selected text is reversed, the cursor put back at its end", "abc", 3, true, 80,
       "\r\x1b[7m" "abc" "\x1b[0m\x1b[K\r\x1b[3C"},
      {"plain text, cursor at the start", "abc", 0, false, 80, "\rabc\x1b[K\r"},
      {"an empty line", "", 0, true, 80, "\r\x1b[K\r"},
      {"a line wider than the terminal scrolls to its cursor, the last column unused", "abcdefghij", 10, false, 6,
       "\rghij\x1b[K\r\x1b[4C"},
      {"with the cursor at the start, the line's start shows", "abcdefghij", 0, false, 6, "\rabcde\x1b[K\r"},
  };
  for (const Case& c : cases) {
    // Built field by field because NewEditLine would select the text and put the cursor at its
    // end, whatever the case asks for.
    EditLine line{c.text, c.cursor, c.selected, 0, false};
    EXPECT_EQ(DrawnLine(line, c.width), c.drawn) << c.name;
  }
}

// The same line must be drawn throughout, as it keeps its scroll position between drawings: the
// last one still starts at "d", though a cursor at 4 would also fit in a view starting at "a".
TEST(LineEditor, ScrollingFollowsTheCursorBackAndForth) {
  EditLine line = NewEditLine("abcdefghij", false);
  line.selected = false;
  EXPECT_EQ(DrawnLine(line, 6), "\rghij\x1b[K\r\x1b[4C");
  // Seven steps take the cursor from 10 to 3 with no drawing between them, so the next drawing has
  // to scroll from "g" to "d" at once.
  for (int i = 0; i < 7; ++i) ApplyKey(line, Left);
  // The cursor at "d" left the screen on its left: the line scrolls back to show it first.
  EXPECT_EQ(DrawnLine(line, 6), "\rdefgh\x1b[K\r");
  ApplyKey(line, Right);
  EXPECT_EQ(DrawnLine(line, 6), "\rdefgh\x1b[K\r\x1b[1C");
}

}  // namespace
