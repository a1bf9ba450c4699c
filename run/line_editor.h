#pragma once
// The one-line editor of the terminal prompts: what each key does to the line, and the bytes that
// draw it in place. It writes nothing itself, so that every key and every drawing can be tried in
// process.
#include <cstddef>
#include <string>

#include "run/terminal_keys.h"

// A prompt takes at most this many characters (not bytes).
constexpr size_t MaxInputCharacters = 255;

struct EditLine {
  std::string text;
  size_t cursor = 0;  // byte offset, always at a character start
  bool selected = true;  // the whole text is selected: the first key typed replaces it
  size_t firstShown = 0;  // byte offset of the first character on screen
  bool utf8 = false;
};

// A line holding text, all of it selected, the cursor at its end.
EditLine NewEditLine(const std::string& text, bool utf8);

// Applies an editing key: Text types its character (over a selection), Backspace and Delete
// erase a character (or the selection), Left, Right, Home and End move the cursor and drop the
// selection; any other key does nothing. False when a character did not fit: the line is as it
// was, and the caller rings the bell.
bool ApplyKey(EditLine& line, const Key& key);

// The bytes that draw the line in place on a terminal width columns wide: a carriage return, the
// part of the line that fits (reversed while selected), the rest of the row cleared, and the cursor
// put back where it is. The last column is never used, so the terminal never wraps the line, and
// the line scrolls sideways to keep the cursor on screen (firstShown is updated).
std::string DrawnLine(EditLine& line, int width);
