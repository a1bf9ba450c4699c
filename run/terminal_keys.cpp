#include "run/terminal_keys.h"

namespace {

Got GetByte(KeyState& keys, unsigned char& byte, int timeoutMs) {
  if (keys.pending < 0) return keys.read(byte, timeoutMs);
  byte = static_cast<unsigned char>(keys.pending);
  keys.pending = -1;
  return Got::Byte;
}

Key::Kind FinalKey(unsigned char final, int parameter) {
  switch (final) {
    case 'C':
      return Key::Right;
    case 'D':
      return Key::Left;
    case 'H':
      return Key::Home;
    case 'F':
      return Key::End;
    case '~':
      switch (parameter) {
        case 1:
        case 7:
          return Key::Home;
        case 4:
        case 8:
          return Key::End;
        case 3:
          return Key::Delete;
        default:
          return Key::Other;
      }
    default:
      return Key::Other;
  }
}

// ESC [ parameters intermediates final, e.g. ESC[D, ESC[3~, ESC[1;5C.
Key::Kind ControlSequence(KeyState& keys) {
  int firstParameter = 0;
  bool inFirst = true;
  for (;;) {
    unsigned char byte = 0;
    if (GetByte(keys, byte, EscapeWaitMs) != Got::Byte) return Key::Other;
    if (byte >= 0x30 && byte <= 0x3F) {
      if (byte == ';') inFirst = false;
      if (inFirst && byte >= '0' && byte <= '9' && firstParameter < 1000) {
        firstParameter = firstParameter * 10 + (byte - '0');
      }
      continue;
    }
    if (byte >= 0x20 && byte <= 0x2F) continue;
    if (byte >= 0x40 && byte <= 0x7E) return FinalKey(byte, firstParameter);
    return Key::Other;
  }
}

// Only Esc alone, followed by quiet, cancels. ESC and a key that follows it are Alt with that key
// (or a sequence the editor does not know), which does nothing; an ESC that follows at once is
// kept, as the start of what comes next.
Key::Kind AfterEscape(KeyState& keys) {
  unsigned char byte = 0;
  const Got got = GetByte(keys, byte, EscapeWaitMs);
  if (got == Got::Timeout) return Key::Escape;
  if (got != Got::Byte) return Key::Closed;
  if (byte == '[') return ControlSequence(keys);
  if (byte == 'O') {
    if (GetByte(keys, byte, EscapeWaitMs) != Got::Byte) return Key::Other;
    return FinalKey(byte, 1);
  }
  if (byte == 0x1B) keys.pending = byte;
  return Key::Other;
}

}  // namespace

Key NextKey(KeyState& keys) {
  unsigned char byte = 0;
  if (GetByte(keys, byte, -1) != Got::Byte) return {Key::Closed, {}};
  switch (byte) {
    case '\r':
    case '\n':
      return {Key::Enter, {}};
    case 0x7F:
    case 0x08:
      return {Key::Backspace, {}};
    case 0x1B:
      return {AfterEscape(keys), {}};
    default:
      break;
  }
  if (byte < 0x20) return {Key::Other, {}};
  std::string bytes(1, static_cast<char>(byte));
  if (keys.utf8 && byte >= 0xC2 && byte <= 0xF4) {
    const size_t need = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    while (bytes.size() < need) {
      unsigned char next = 0;
      if (GetByte(keys, next, EscapeWaitMs) != Got::Byte) break;
      if ((next & 0xC0) != 0x80) {
        keys.pending = next;
        break;
      }
      bytes.push_back(static_cast<char>(next));
    }
  }
  return {Key::Text, bytes};
}
