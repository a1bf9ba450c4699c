#pragma once
// The table of whole-run scenarios (tests/scenarios/runs.txt) and the checks of a run against one
// of them, shared by the Linux runner and the Windows runner. Standard C++ only: each runner does
// its own set-up and its own run, and hands over what it observed.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "lines.h"

struct SetupStep {
  enum Kind { Dir, File, Copy, Flip, ReadOnly } kind = Dir;
  std::string path;              // relative to the fixture root, "/" between parts
  std::string from;              // Copy: the source
  size_t size = 0;               // File
  uint32_t seed = 0;             // File
  std::vector<size_t> positions; // Flip: 1-based
};

struct ExpectedDialog {
  bool input = false;
  std::string caption;
  std::string text;         // the message, or the prompt
  std::string defaultText;  // input: the offered text
  std::string action;       // ok, enter, esc, close, cancel
  std::string answer;       // ok and enter on an input: the text typed
};

// Expected lines of the log or the console: items of one or more consecutive lines; adjacent
// unordered items may appear in any order among themselves.
struct ExpectedItem {
  std::vector<std::string> lines;
  bool unordered = false;
};

struct Scenario {
  std::string name;
  int line = 0;       // where it starts in the table
  std::string only;   // "windows", "linux" or empty
  std::vector<SetupStep> setup;
  std::vector<ExpectedDialog> dialogs;
  int exitCode = 0;
  bool noLog = false;
  std::vector<ExpectedItem> log;
  std::vector<ExpectedItem> out;
  std::vector<std::string> gone;
  std::vector<std::string> kept;
};

// What a runner fills in for the names in braces of the table: ROOT, S, WORK, TITLE, DRIVE,
// DRIVEROOT, ROOTREL, ROOTDEPTH. DATETIME, START and * are matched, never filled in.
using Substitutions = std::map<std::string, std::string>;

// Reads the table; throws std::runtime_error naming the file and line of a mistake. The names in
// braces that a runner fills in stay in the texts; Expand fills them in.
std::vector<Scenario> LoadScenarios(const std::string& path);

// The scenarios of the table that the system named ("linux" or "windows") runs.
std::vector<Scenario> ScenariosFor(const std::string& path, const std::string& system);

// text with every {NAME} of values (and of the table's definitions) filled in; {NAME+N} adds N
// to a numeric value. DATETIME, START and * are left as they are.
std::string Expand(const std::string& text, const Substitutions& values);

// A scenario name as a test name: letters, digits and underscores.
std::string TestNameOf(const Scenario& scenario);

// A dialog as a runner saw it.
struct ObservedDialog {
  bool input = false;
  std::string caption;
  std::string text;
  bool defaultKnown = false;  // whether the runner could see the offered text
  std::string defaultText;
};

// Everything a run left to check.
struct ObservedRun {
  int exitCode = -1;
  std::vector<ObservedDialog> dialogs;
  std::string console;  // standard output, as bytes
  bool logExists = false;
  std::string log;      // tolvarin.txt, as bytes
};

// The one-line answers that play the scenario's dialogs on a pipe: Enter for a message, the typed
// text for ok and enter, the offered text for cancel, esc and close (which keep it).
std::string PipedAnswers(const Scenario& scenario, const Substitutions& values);

// Reports every difference between the run and the scenario as a GoogleTest failure.
// dateTime is a regular expression (ECMAScript, without capturing groups) for one date-time text
// in the run's regional settings.
// Entries named by gone and kept are tested by the runner, which knows its file system.
void CheckRun(const Scenario& scenario, const Substitutions& values, const std::string& dateTime,
              const ObservedRun& run);

// The bytes SetupStep::File writes.
std::string ScenarioBytes(size_t size, uint32_t seed);

// How GoogleTest shows a scenario given as a test parameter: by its name.
void PrintTo(const Scenario& scenario, std::ostream* os);
