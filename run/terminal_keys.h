#pragma once
// Keys of a terminal in raw mode, decoded from the bytes it sends: the keys the one-line editor
// knows, Esc alone, and everything else as a key that does nothing.
#include <functional>
#include <string>

enum class Got { Byte, Timeout, End, Failed };

// A lone Esc and the start of an escape sequence send the same byte. The rest of a sequence comes
// at once from a local terminal, but a slow link can split it anywhere, so Esc counts only after a
// quiet spell longer than such a link's pauses; the bytes of a sequence are waited for as long.
constexpr int EscapeWaitMs = 500;

struct Key {
  enum Kind { Text, Enter, Escape, Backspace, Delete, Left, Right, Home, End, Closed, Other };
  Kind kind = Other;
  std::string bytes;  // for Text: one character
};

struct KeyState {
  // The byte source: the next byte, waiting at most timeoutMs (< 0: as long as it takes).
  std::function<Got(unsigned char& byte, int timeoutMs)> read;
  bool utf8 = false;
  // A byte read ahead that belongs to the next key, or -1. Only the byte just taken is ever put
  // back, so one is all there can be.
  int pending = -1;
};

// The next key. Enter is CR or LF, Backspace DEL or BS, Escape an ESC followed by EscapeWaitMs of
// quiet; the arrows, Home, End and Delete come as the usual ESC [ and ESC O sequences, with or
// without modifiers, and their bytes are waited for EscapeWaitMs each. ESC with any other key
// (Alt), function keys, unknown sequences, control bytes (Ctrl-D included) and a sequence cut by a
// pause are Other; an ESC right after an ESC is kept for the next key. Text is one character (a
// whole UTF-8 sequence when utf8; a byte that cannot continue it is kept for the next key).
// Closed: the source ended or failed.
Key NextKey(KeyState& keys);
