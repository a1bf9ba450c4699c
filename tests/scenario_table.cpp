/*
 * Reads a text table of test scenarios and checks an observed program run against one of them.
 * Lines become directives, which LoadScenarios turns into Scenario records, filling in the table's
 * own definitions as it goes. Expand later fills in the values a test supplies, and the
 * placeholders still left are matched as regular expressions by LineMatcher. A malformed table
 * throws with path and line, while a differing run adds gtest failures and checking goes on.
 * CheckRun carries one {START} text through dialogs, log and console in that order, so they have
 * to agree on it.
 */
#include "scenario_table.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace {

// One word of a directive: a bare word or a quoted text.
struct Arg {
  std::string text;
  // Keeps "then" in quotes apart from the bare word then; Reader's Word and Text each refuse the
  // other kind.
  bool quoted = false;
};

// A directive with its continuation lines joined. The line is that of the first one, so an error
// in a continuation is reported there. ReadDirectives stores no directive without words, which
// Reader::Name relies on.
struct Directive {
  int line = 0;
  std::vector<Arg> args;
};

[[noreturn]] void Fail(const std::string& path, int line, const std::string& what) {
  throw std::runtime_error(path + ":" + std::to_string(line) + ": " + what);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The words of one line, with quoted texts unescaped.
std::vector<Arg> Words(const std::string& path, int line, const std::string& text) {
  std::vector<Arg> args;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A # starts a comment only where a word could start; a#b is one bare word.
    if (c == '#') break;
    if (c != '"') {
      const size_t start = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
      args.push_back({text.substr(start, i - start), false});
      continue;
    }
    std::string value;
    ++i;
    for (;;) {
      // A text must close on its own line; longer ones are continued with a "..." line.
      if (i >= text.size()) Fail(path, line, "a text is not closed");
      const char d = text[i++];
      if (d == '"') break;
      if (d != '\\') {
        value += d;
        continue;
      }
      if (i >= text.size()) Fail(path, line, "a text ends in a lone backslash");
      const char e = text[i++];
      if (e == '"' || e == '\\') {
        value += e;
      } else if (e == 'x' && i + 1 < text.size() && HexValue(text[i]) >= 0 &&
                 HexValue(text[i + 1]) >= 0) {
        // Exactly two digits are taken: \x41 gives 4 * 16 + 1 = 65, and \x414 is that byte
        // followed by the character 4.
        value += static_cast<char>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
        i += 2;
      } else {
        // An \x without two hex digits ends here too, as does \n; a line feed is written \x0A.
        Fail(path, line, std::string("unknown escape \\") + e);
      }
    }
    // An empty pair of quotes still counts as a text, so a directive can expect or answer nothing.
    args.push_back({value, true});
  }
  return args;
}

std::vector<Directive> ReadDirectives(const std::string& path) {
  // Binary mode leaves the bytes as stored; the CR of a CR LF line end is skipped by Words as a
  // blank.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the scenario table " + path);
  std::vector<Directive> directives;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    std::vector<Arg> args = Words(path, line, text);
    // Blank and comment lines are counted but otherwise dropped, so they may stand between a
    // directive and its continuation.
    if (args.empty()) continue;
    if (!args[0].quoted && args[0].text == "...") {
      if (directives.empty()) Fail(path, line, "a continuation with nothing to continue");
      std::vector<Arg>& target = directives.back().args;
      auto from = args.begin() + 1;
      // A text that opens the continuation joins a text that closed the line above.
      if (from != args.end() && from->quoted && !target.empty() && target.back().quoted) {
        // For example, out "ab" followed by ... "cd" then "e" reads as out "abcd" then "e". Only
        // the first text of the continuation is joined.
        target.back().text += from->text;
        ++from;
      }
      target.insert(target.end(), from, args.end());
      continue;
    }
    directives.push_back({line, std::move(args)});
  }
  return directives;
}

// {NAME} of the table's definitions filled in, repeatedly, so that definitions may use each other.
std::string ApplyDefinitions(const std::string& text, const std::map<std::string, std::string>& defs) {
  std::string result = text;
  // Definitions are tried in name order, so one pass may not be enough: with A = x and Z = {A},
  // the text {Z} becomes {A} in the first round and x in the second. The limit of eight rounds
  // ends definitions that refer to each other in a circle.
  for (int round = 0; round < 8; ++round) {
    bool changed = false;
    for (const auto& [name, value] : defs) {
      const std::string key = "{" + name + "}";
      // The search resumes behind the inserted value, so a definition that contains its own name
      // cannot keep one round going forever.
      for (size_t at = result.find(key); at != std::string::npos; at = result.find(key, at + value.size())) {
        result.replace(at, key.size(), value);
        changed = true;
      }
    }
    if (!changed) break;
  }
  return result;
}

// Checked access to the words of one directive, where index 0 is the directive's name. It holds
// references only, so the path and the directive must outlive it.
class Reader {
 public:
  Reader(const std::string& path, const Directive& d) : path_(path), d_(d) {}

  size_t Count() const { return d_.args.size(); }
  const std::string& Name() const { return d_.args[0].text; }
  [[noreturn]] void Fail(const std::string& what) const { ::Fail(path_, d_.line, what); }

  const std::string& Word(size_t i) const {
    if (i >= d_.args.size() || d_.args[i].quoted) Fail(Name() + ": word " + std::to_string(i) + " missing");
    return d_.args[i].text;
  }
  const std::string& Text(size_t i) const {
    if (i >= d_.args.size() || !d_.args[i].quoted) Fail(Name() + ": text " + std::to_string(i) + " missing");
    return d_.args[i].text;
  }
  long Number(size_t i) const {
    const std::string& w = Word(i);
    char* end = nullptr;
    const long value = std::strtol(w.c_str(), &end, 10);
    // The whole word has to be used up by strtol, so 12x is refused; a leading sign is accepted.
    if (w.empty() || *end != '\0') Fail(Name() + ": " + w + " is not a number");
    return value;
  }
  // The limit includes the directive's name: NoMoreThan(2) allows one argument.
  void NoMoreThan(size_t n) const {
    if (d_.args.size() > n) Fail(Name() + ": too many words");
  }

 private:
  const std::string& path_;
  const Directive& d_;
};

// Builds the lines of a log or out item: TEXT [then TEXT]...
ExpectedItem Item(const Reader& r, bool unordered) {
  ExpectedItem item;
  item.unordered = unordered;
  size_t i = 1;
  for (;;) {
    // Text throws when nothing follows, so an item has at least one line and a trailing then is an
    // error.
    item.lines.push_back(r.Text(i));
    ++i;
    if (i >= r.Count()) break;
    if (r.Word(i) != "then") r.Fail("expected then between the lines of one item");
    ++i;
  }
  return item;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so different bytes never print alike. A CR shows as \x0D,
    // the form Words reads.
    if (b >= 0x20 && b < 0x7F && c != '\\') {
      out += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Makes a literal safe to place in an ECMAScript pattern: a.b(1) becomes a\.b\(1\).
std::string RegexEscaped(const std::string& literal) {
  std::string out;
  for (const char c : literal) {
    if (std::string_view("\\^$.|?*+()[]{}/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Matches expected lines against actual ones, holding the text {START} stood for in start.
class LineMatcher {
 public:
  // dateTime has no capturing groups of its own.
  LineMatcher(const std::string& dateTime, std::string& start) : dateTime_(dateTime), start_(start) {}

  // Builds a pattern with one capture group per placeholder and requires it to match the whole of
  // actual. "at {START}: {*}" becomes "at (dateTime): (.*)" with isStart true, false. The
  // remembered start text changes only when the result is true.
  bool Matches(const std::string& expected, const std::string& actual) {
    std::string pattern;
    std::vector<bool> isStart;  // per capture group
    size_t i = 0;
    while (i < expected.size()) {
      size_t next = expected.size();
      std::string token;
      for (const char* t : {"{DATETIME}", "{START}", "{*}"}) {
        const size_t at = expected.find(t, i);
        // The nearest placeholder wins. For an absent one, find gives npos, which is larger than
        // any size and so is never chosen.
        if (at < next) {
          next = at;
          token = t;
        }
      }
      pattern += RegexEscaped(expected.substr(i, next - i));
      if (token.empty()) break;
      // The parentheses also keep an alternation inside dateTime from spreading over the rest of
      // the pattern.
      pattern += token == "{*}" ? std::string("(.*)") : "(" + dateTime_ + ")";
      isStart.push_back(token == "{START}");
      i = next + token.size();
    }
    std::smatch m;
    if (!std::regex_match(actual, m, std::regex(pattern))) return false;
    std::string bound = start_;
    for (size_t group = 0; group < isStart.size(); ++group) {
      if (!isStart[group]) continue;
      // Group 0 is the whole match, so entry k belongs to group k + 1. A capturing group inside
      // dateTime would shift this numbering.
      const std::string text = m[group + 1].str();
      // An empty text means {START} has not been seen yet; the first one binds it, and later ones,
      // even in the same line, must equal it.
      if (bound.empty()) {
        bound = text;
      } else if (bound != text) {
        return false;
      }
    }
    start_ = bound;
    return true;
  }

 private:
  std::string dateTime_;
  // Writes through to the caller's string. Callers pass a copy, so that they can drop what a
  // partly matched item has bound.
  std::string& start_;
};

}  // namespace

std::vector<Scenario> LoadScenarios(const std::string& path) {
  std::vector<Scenario> scenarios;
  std::map<std::string, std::string> defs;
  for (const Directive& d : ReadDirectives(path)) {
    Reader r(path, d);
    const std::string& name = r.Name();
    if (d.args[0].quoted) r.Fail("a directive starts with a word");
    if (name == "define") {
      std::string value = r.Text(2);
      r.NoMoreThan(3);
      // Stored unexpanded and looked up when a later directive is read. A name must therefore be
      // defined above its use, and redefining it affects only what follows, across scenarios.
      defs[r.Word(1)] = value;
      continue;
    }
    if (name == "scenario") {
      r.NoMoreThan(2);
      Scenario s;
      s.name = r.Word(1);
      s.line = d.line;
      scenarios.push_back(std::move(s));
      continue;
    }
    if (scenarios.empty()) r.Fail(name + " outside a scenario");
    // Valid for this pass only, since adding a scenario may move the others.
    Scenario& s = scenarios.back();
    // Definitions are filled in for texts, paths and expected lines; numbers, actions and the
    // words of only are taken literally.
    auto text = [&](size_t i) { return ApplyDefinitions(r.Text(i), defs); };
    auto word = [&](size_t i) { return ApplyDefinitions(r.Word(i), defs); };
    if (name == "only") {
      r.NoMoreThan(2);
      s.only = r.Word(1);
      if (s.only != "windows" && s.only != "linux") r.Fail("only windows or only linux");
    } else if (name == "dir" || name == "readonly") {
      r.NoMoreThan(2);
      SetupStep step;
      step.kind = name == "dir" ? SetupStep::Dir : SetupStep::ReadOnly;
      step.path = word(1);
      s.setup.push_back(step);
    } else if (name == "file") {
      r.NoMoreThan(4);
      SetupStep step;
      step.kind = SetupStep::File;
      step.path = word(1);
      step.size = static_cast<size_t>(r.Number(2));
      step.seed = static_cast<uint32_t>(r.Number(3));
      s.setup.push_back(step);
    } else if (name == "copy") {
      r.NoMoreThan(3);
      SetupStep step;
      step.kind = SetupStep::Copy;
      // The table names the source first: copy a b stores from = a and path = b.
      step.path = word(2);
      step.from = word(1);
      s.setup.push_back(step);
    } else if (name == "flip") {
      SetupStep step;
      step.kind = SetupStep::Flip;
      step.path = word(1);
      for (size_t i = 2; i < r.Count(); ++i) step.positions.push_back(static_cast<size_t>(r.Number(i)));
      if (step.positions.empty()) r.Fail("flip needs positions");
      s.setup.push_back(step);
    } else if (name == "message") {
      r.NoMoreThan(4);
      ExpectedDialog dialog;
      dialog.caption = text(1);
      dialog.text = text(2);
      dialog.action = r.Word(3);
      if (dialog.action != "ok" && dialog.action != "enter" && dialog.action != "esc" &&
          dialog.action != "close") {
        r.Fail("a message is closed with ok, enter, esc or close");
      }
      s.dialogs.push_back(dialog);
    } else if (name == "input") {
      ExpectedDialog dialog;
      dialog.input = true;
      dialog.caption = text(1);
      dialog.text = text(2);
      dialog.defaultText = text(3);
      dialog.action = r.Word(4);
      if (dialog.action == "ok" || dialog.action == "enter") {
        // ok and enter need an answer as the sixth word, counting the directive's name; the other
        // actions must not have one.
        r.NoMoreThan(6);
        dialog.answer = text(5);
      } else if (dialog.action == "cancel" || dialog.action == "esc" || dialog.action == "close") {
        r.NoMoreThan(5);
      } else {
        r.Fail("an input is answered with ok, enter, cancel, esc or close");
      }
      s.dialogs.push_back(dialog);
    } else if (name == "exit") {
      r.NoMoreThan(2);
      s.exitCode = static_cast<int>(r.Number(1));
    } else if (name == "nolog") {
      r.NoMoreThan(1);
      s.noLog = true;
    } else if (name == "log" || name == "log*" || name == "out" || name == "out*") {
      // The star in log* and out* marks an item whose place among its starred neighbours is free.
      ExpectedItem item = Item(r, name.back() == '*');
      for (std::string& line : item.lines) line = ApplyDefinitions(line, defs);
      (name[0] == 'l' ? s.log : s.out).push_back(item);
    } else if (name == "gone" || name == "kept") {
      for (size_t i = 1; i < r.Count(); ++i) (name == "gone" ? s.gone : s.kept).push_back(word(i));
    } else {
      r.Fail("unknown directive " + name);
    }
  }
  // These checks wait until the table is read, because nolog may come before or after a log line.
  // They report the line of the scenario directive.
  for (const Scenario& s : scenarios) {
    if (s.noLog && !s.log.empty()) Fail(path, s.line, s.name + ": nolog and log lines");
    if (s.dialogs.empty()) Fail(path, s.line, s.name + ": no dialogs");
  }
  return scenarios;
}

// The whole table is loaded first, so an error in a scenario for another system throws here too.
std::vector<Scenario> ScenariosFor(const std::string& path, const std::string& system) {
  std::vector<Scenario> chosen;
  for (Scenario& s : LoadScenarios(path)) {
    if (s.only.empty() || s.only == system) chosen.push_back(std::move(s));
  }
  return chosen;
}

// Fills in {NAME} and {NAME+n}: with N = 10, {N+5} gives 15. Unlike ApplyDefinitions it passes
// over the text once, so braces inside an inserted value stay as they are.
std::string Expand(const std::string& text, const Substitutions& values) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('{', i);
    if (open == std::string::npos) break;
    const size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    const std::string key = text.substr(open + 1, close - open - 1);
    std::string name = key;
    long add = 0;
    const size_t plus = key.find('+');
    if (plus != std::string::npos) {
      name = key.substr(0, plus);
      add = std::strtol(key.c_str() + plus + 1, nullptr, 10);
    }
    const auto found = values.find(name);
    if (found == values.end()) {
      out.append(text, open, close - open + 1);  // matched later ({DATETIME}, {START}, {*})
    } else if (plus != std::string::npos) {
      out += std::to_string(std::strtol(found->second.c_str(), nullptr, 10) + add);
    } else {
      out += found->second;
    }
    i = close + 1;
  }
  // Copies what follows the last placeholder, including a { that is never closed.
  out.append(text, i, std::string::npos);
  return out;
}

// Replaces what is not a letter or digit, to suit gtest's test names. "a-b" and "a b" both become
// a_b, so names that differ only in such characters collide.
std::string TestNameOf(const Scenario& scenario) {
  std::string name;
  for (const char c : scenario.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Gives one line per dialog, in order, so that each answer stays in step with its question; a
// message takes an empty line.
std::string PipedAnswers(const Scenario& scenario, const Substitutions& values) {
  std::string answers;
  for (const ExpectedDialog& d : scenario.dialogs) {
    if (!d.input) {
      answers += "\n";
    } else if (d.action == "ok" || d.action == "enter") {
      answers += Expand(d.answer, values) + "\n";
    } else {
      // cancel, esc and close carry no answer, so the offered default text is sent.
      answers += Expand(d.defaultText, values) + "\n";
    }
  }
  return answers;
}

// The mt19937 sequence is fixed by the standard, so a seed gives the same bytes on every platform.
// One number is drawn per byte, which makes a shorter result the beginning of a longer one with
// the same seed.
std::string ScenarioBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(gen() & 0xff);
  return bytes;
}

namespace {

bool ItemMatchesAt(const ExpectedItem& item, const Substitutions& values,
                   const std::vector<std::string>& actual, size_t at, LineMatcher& matcher) {
  // An item reaching past the last actual line does not match; this also keeps at + k in range
  // below.
  if (at + item.lines.size() > actual.size()) return false;
  for (size_t k = 0; k < item.lines.size(); ++k) {
    if (!matcher.Matches(Expand(item.lines[k], values), actual[at + k])) return false;
  }
  return true;
}

// Walks through the actual lines with at as the next unmatched one. An ordered item must match
// right there, while neighbouring unordered items form a group that may come in any order. The
// first mismatch ends the walk, and both lists are then reported in full.
void CheckLines(const std::string& what, const std::vector<ExpectedItem>& items,
                const Substitutions& values, const std::vector<std::string>& actual,
                const std::string& dateTime, std::string& start) {
  size_t at = 0;
  bool ok = true;
  for (size_t i = 0; i < items.size() && ok;) {
    if (!items[i].unordered) {
      std::string tentative = start;
      LineMatcher matcher(dateTime, tentative);
      ok = ItemMatchesAt(items[i], values, actual, at, matcher);
      if (ok) start = tentative;
      at += items[i].lines.size();
      ++i;
      continue;
    }
    // An ordered item separates groups: with log* A, log* B, log C, log* D, only A and B may
    // change places.
    size_t end = i;
    while (end < items.size() && items[end].unordered) ++end;
    std::vector<bool> used(end - i, false);
    for (size_t placed = i; placed < end && ok; ++placed) {
      ok = false;
      // Takes the first unused item that fits and never goes back on it. A specific item therefore
      // belongs above one with {*}, which could otherwise claim its line.
      for (size_t u = i; u < end; ++u) {
        if (used[u - i]) continue;
        // A fresh copy for each try, so a candidate that fails on its second line leaves no
        // {START} text behind.
        std::string tentative = start;
        LineMatcher matcher(dateTime, tentative);
        if (ItemMatchesAt(items[u], values, actual, at, matcher)) {
          used[u - i] = true;
          start = tentative;
          at += items[u].lines.size();
          ok = true;
          break;
        }
      }
    }
    i = end;
  }
  // Actual lines left over after the last item are a difference too.
  if (ok && at == actual.size()) return;
  std::ostringstream report;
  report << what << " differs from the scenario.\nexpected:\n";
  for (const ExpectedItem& item : items) {
    for (size_t k = 0; k < item.lines.size(); ++k) {
      report << (item.unordered ? (k == 0 ? "  (any order) " : "              ") : "  ")
             << Printable(Expand(item.lines[k], values)) << "\n";
    }
  }
  report << "actual:\n";
  for (const std::string& line : actual) report << "  " << Printable(line) << "\n";
  ADD_FAILURE() << report.str();
}

void CheckEndsWithLineEnd(const std::string& what, const std::string& bytes) {
  // No output at all is accepted here; CheckLines decides whether lines were expected.
  if (bytes.empty()) return;
  EXPECT_TRUE(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0)
      << what << " does not end with CR LF: " << Printable(bytes.substr(bytes.size() > 40 ? bytes.size() - 40 : 0));
}

}  // namespace

void CheckRun(const Scenario& scenario, const Substitutions& values, const std::string& dateTime,
              const ObservedRun& run) {
  std::string start;  // the text {START} stands for, once seen
  EXPECT_EQ(run.exitCode, scenario.exitCode) << "exit code";

  // Only pairs are compared here; a differing count is reported after the loop, together with the
  // dialogs shown.
  const size_t common = std::min(run.dialogs.size(), scenario.dialogs.size());
  for (size_t i = 0; i < common; ++i) {
    const ExpectedDialog& expected = scenario.dialogs[i];
    const ObservedDialog& seen = run.dialogs[i];
    SCOPED_TRACE("dialog " + std::to_string(i + 1));
    EXPECT_EQ(seen.input, expected.input) << (expected.input ? "an input dialog expected" : "a message expected");
    std::string tentative = start;
    LineMatcher matcher(dateTime, tentative);
    EXPECT_TRUE(matcher.Matches(Expand(expected.caption, values), seen.caption))
        << "caption \"" << Printable(seen.caption) << "\", expected \""
        << Printable(Expand(expected.caption, values)) << "\"";
    EXPECT_TRUE(matcher.Matches(Expand(expected.text, values), seen.text))
        << "text \"" << Printable(seen.text) << "\", expected \""
        << Printable(Expand(expected.text, values)) << "\"";
    // Kept even if the caption or text differed: a failed Matches leaves tentative alone, so only
    // matched text is carried on.
    start = tentative;
    if (expected.input && seen.defaultKnown) {
      // Comparing the printable forms keeps control bytes readable in the failure message and
      // gives the same verdict, as different bytes print differently.
      EXPECT_EQ(Printable(seen.defaultText), Printable(Expand(expected.defaultText, values)))
          << "offered text";
    }
  }
  if (run.dialogs.size() != scenario.dialogs.size()) {
    std::ostringstream seen;
    for (const ObservedDialog& d : run.dialogs) {
      seen << "  [" << Printable(d.caption) << "] " << Printable(d.text) << "\n";
    }
    ADD_FAILURE() << run.dialogs.size() << " dialogs shown, " << scenario.dialogs.size()
                  << " expected; shown:\n" << seen.str();
  }

  if (scenario.noLog) {
    EXPECT_FALSE(run.logExists) << "a log was left: " << Printable(run.log);
  } else {
    // Without nolog a log must exist, even if the scenario lists no log lines.
    EXPECT_TRUE(run.logExists) << "no log was left";
    CheckEndsWithLineEnd("the log", run.log);
    CheckLines("the log", scenario.log, values, CrLfLines(run.log), dateTime, start);
  }
  CheckEndsWithLineEnd("the console", run.console);
  CheckLines("the console", scenario.out, values, CrLfLines(run.console), dateTime, start);
}

// gtest finds this by argument-dependent lookup and uses it to name a scenario in its messages, so
// it has to stay in the namespace of Scenario.
void PrintTo(const Scenario& scenario, std::ostream* os) {
  *os << scenario.name << " (line " << scenario.line << ")";
}

