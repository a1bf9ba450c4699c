// The terminal's keys, decoded in process from scripted bytes and pauses: the sequences a
// terminal or a slow link sends, with the timing that decides what Esc means.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/terminal_keys.h"

namespace {

// A script of what the terminal sends: bytes, and pauses of some milliseconds between them. A
// read that waits less than the pause ahead gets Timeout (the pause is used up: the next read
// gets the byte after it); one that waits longer, or as long as it takes, gets the byte. After
// the script the terminal is closed.
struct Sent {
  std::string bytes;
  int pauseMs = 0;  // a pause before the bytes
};

class Terminal {
 public:
  explicit Terminal(std::vector<Sent> script) {
    for (const Sent& s : script) {
      if (s.pauseMs > 0) events.push_back({-1, s.pauseMs});
      for (char c : s.bytes) events.push_back({static_cast<unsigned char>(c), 0});
    }
  }

  Got Read(unsigned char& byte, int timeoutMs) {
    while (next < events.size()) {
      const Event& e = events[next++];
      if (e.byte >= 0) {
        byte = static_cast<unsigned char>(e.byte);
        return Got::Byte;
      }
      if (timeoutMs >= 0 && e.pauseMs >= timeoutMs) return Got::Timeout;
    }
    return Got::End;
  }

 private:
  struct Event {
    int byte;  // -1: a pause
    int pauseMs;
  };
  std::vector<Event> events;
  size_t next = 0;
};

std::string Name(const Key& key) {
  switch (key.kind) {
    case Key::Text: return "Text(" + key.bytes + ")";
    case Key::Enter: return "Enter";
    case Key::Escape: return "Escape";
    case Key::Backspace: return "Backspace";
    case Key::Delete: return "Delete";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::Closed: return "Closed";
    case Key::Other: return "Other";
  }
  return "?";
}

// Every key the script gives, up to and with the first Closed.
std::vector<std::string> KeysOf(const std::vector<Sent>& script, bool utf8) {
  Terminal terminal(script);
  KeyState keys{[&](unsigned char& byte, int timeoutMs) { return terminal.Read(byte, timeoutMs); }, utf8};
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) {
    names.push_back(Name(NextKey(keys)));
    if (names.back() == "Closed") break;
  }
  return names;
}

constexpr int kQuiet = EscapeWaitMs;          // long enough for Esc alone
constexpr int kLinkPause = EscapeWaitMs - 1;  // a slow link's pause inside a sequence

TEST(TerminalKeys, DecodesWhatTheTerminalSends) {
  struct Case {
    const char* name;
    std::vector<Sent> script;
    bool utf8;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"letters, Enter as CR and as LF", {{"ab\r\n"}}, false, {"Text(a)", "Text(b)", "Enter", "Enter", "Closed"}},
      {"Backspace as DEL and as BS", {{"\x7f\x08"}}, false, {"Backspace", "Backspace", "Closed"}},
      {"arrows, Home, End, Delete", {{"\x1b[D\x1b[C\x1b[H\x1b[F\x1b[3~"}}, false,
       {"Left", "Right", "Home", "End", "Delete", "Closed"}},
      {"Home and End as ESC [ 1 ~, 7 ~, 4 ~, 8 ~ and ESC O", {{"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1bOH\x1bOF"}}, false,
       {"Home", "Home", "End", "End", "Home", "End", "Closed"}},
      {"arrows with modifiers", {{"\x1b[1;5C\x1b[1;2D"}}, false, {"Right", "Left", "Closed"}},
      {"Esc alone, then quiet", {{"\x1b"}, {"x", kQuiet}}, false, {"Escape", "Text(x)", "Closed"}},
      {"Esc alone as the last thing sent", {{"\x1b"}}, false, {"Closed"}},
      {"an arrow split by a slow link's pause", {{"\x1b"}, {"[D", kLinkPause}}, false, {"Left", "Closed"}},
      {"an arrow split inside its sequence", {{"\x1b["}, {"D", kLinkPause}}, false, {"Left", "Closed"}},
      {"a sequence cut by a long pause", {{"\x1b["}, {"D", kQuiet}}, false, {"Other", "Text(D)", "Closed"}},
      {"Alt with a key", {{"\x1b" "a"}}, false, {"Other", "Closed"}},
      {"Esc, Esc, then quiet", {{"\x1b\x1b"}, {"x", kQuiet}}, false, {"Other", "Escape", "Text(x)", "Closed"}},
      {"function keys", {{"\x1bOP\x1b[15~\x1b[24~"}}, false, {"Other", "Other", "Other", "Closed"}},
      {"Ctrl-D and other control bytes", {{"\x04\x01\x15"}}, false, {"Other", "Other", "Other", "Closed"}},
      {"a UTF-8 character", {{"\xc3\xa9\xe2\x82\xac"}}, true, {"Text(\xc3\xa9)", "Text(\xe2\x82\xac)", "Closed"}},
      {"the same bytes without UTF-8", {{"\xc3\xa9"}}, false, {"Text(\xc3)", "Text(\xa9)", "Closed"}},
      {"a cut UTF-8 character keeps the byte that follows", {{"\xc3" "a"}}, true, {"Text(\xc3)", "Text(a)", "Closed"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeysOf(c.script, c.utf8), c.keys) << c.name;
  }
}

}  // namespace
