#pragma once
// Text on a terminal: characters, the columns they take, and lines wrapped to a width. With utf8
// false every byte is one character of one column; with utf8 true a well-formed UTF-8 sequence is
// one character, as wide as the locale says (wcwidth), and a malformed byte counts alone.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Bytes of the character starting at i (at least 1).
size_t UnitLength(std::string_view text, size_t i, bool utf8);

// Offsets where characters start, followed by text.size().
std::vector<size_t> UnitStarts(std::string_view text, bool utf8);

// The number of characters of text.
size_t Characters(std::string_view text, bool utf8);

// Columns of one character (1 for one the locale cannot tell).
int UnitColumns(std::string_view unit, bool utf8);

// Greedy word wrap, paragraph by paragraph ('\n' ends one): spaces inside a line are kept as
// written, the ones where a line breaks are dropped, and a word wider than the line is cut
// wherever the line is full. Every line fits in width columns but for a character wider than it.
std::vector<std::string> WrapText(std::string_view text, int width, bool utf8);
