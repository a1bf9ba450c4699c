// The whole-run scenarios of tests/scenarios/runs.txt played against the Linux program: the
// answers are piped in, one line per dialog, and the dialogs are read back from standard error.
// tests/wine/scenario_test_win32.cpp plays the same table against Tolvarin.exe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "scenario_table.h"

namespace {

// The runs use the "C" locale: the program then writes its own words as single Windows-1252
// bytes, as Tolvarin.exe does, and the table's bytes hold for both. Its dates and times are %x
// and %X of that locale.
const char kLocale[] = "C";
const char kDateTime[] = R"(\d\d/\d\d/\d\d(?: \d\d:\d\d:\d\d)?)";

struct Table {
  std::vector<Scenario> scenarios;
  std::string error;
};

const Table& TheTable() {
  static const Table table = [] {
    Table t;
    try {
      t.scenarios = ScenariosFor(TOLVARIN_SCENARIOS, "linux");
    } catch (const std::exception& e) {
      t.error = e.what();
    }
    return t;
  }();
  return table;
}

// A dialog on standard error is "=== CAPTION ===", its text or prompt, then "[OK]" for a message
// or "> " and the answer for an input.
std::vector<ObservedDialog> DialogsOn(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    lines.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  std::vector<ObservedDialog> dialogs;
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    const std::string& heading = lines[i];
    if (heading.size() < 8 || heading.compare(0, 4, "=== ") != 0 ||
        heading.compare(heading.size() - 4, 4, " ===") != 0) {
      continue;
    }
    ObservedDialog dialog;
    dialog.caption = heading.substr(4, heading.size() - 8);
    dialog.text = lines[i + 1];
    dialog.input = lines[i + 2].compare(0, 2, "> ") == 0;
    dialogs.push_back(dialog);
    i += 2;
  }
  return dialogs;
}

void Prepare(const TempTree& tree, const SetupStep& step, const Substitutions& values) {
  const std::string path = tree / Expand(step.path, values);
  const size_t slash = path.rfind('/');
  switch (step.kind) {
    case SetupStep::Dir:
      MakeDirs(path);
      break;
    case SetupStep::File:
      MakeDirs(path.substr(0, slash));
      WriteBytes(path, ScenarioBytes(step.size, step.seed));
      break;
    case SetupStep::Copy:
      MakeDirs(path.substr(0, slash));
      WriteBytes(path, ReadBytes(tree / Expand(step.from, values)));
      break;
    case SetupStep::Flip: {
      std::string bytes = ReadBytes(path);
      for (const size_t at : step.positions) bytes.at(at - 1) = static_cast<char>(bytes[at - 1] ^ 0x5a);
      WriteBytes(path, bytes);
      break;
    }
    case SetupStep::ReadOnly:
      ASSERT_EQ(chmod(path.c_str(), 0444), 0) << path;
      break;
  }
}

class ScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ScenarioTest, Run) {
  const Scenario& scenario = GetParam();
  TempTree tree;
  Substitutions values;
  values["ROOT"] = tree.root();
  values["S"] = "/";
  values["WORK"] = tree / "WORK";
  values["TITLE"] = "tolvarin";
  // The drive rule turns "Z:" into the relative "Z:/", which this link makes the root.
  values["DRIVE"] = "Z:";
  values["DRIVEROOT"] = std::string(1, '/');
  values["ROOTREL"] = tree.root().substr(1);
  values["ROOTDEPTH"] = std::to_string(std::count(tree.root().begin(), tree.root().end(), '/'));
  for (const char* dir : {"WORK", "OLD", "NEW"}) MakeDirs(tree / dir);
  ASSERT_EQ(symlink("/", (tree / "WORK/Z:").c_str()), 0);
  for (const SetupStep& step : scenario.setup) {
    ASSERT_NO_FATAL_FAILURE(Prepare(tree, step, values));
  }

  const RunOutcome outcome = RunTool(
      {.startDir = tree / "WORK", .answers = PipedAnswers(scenario, values), .locale = kLocale});

  ObservedRun run;
  run.exitCode = outcome.exitCode;
  run.console = outcome.out;
  run.log = outcome.log;
  struct stat st;
  run.logExists = lstat((tree / "WORK/tolvarin.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  run.dialogs = DialogsOn(outcome.err);
  CheckRun(scenario, values, kDateTime, run);
  for (const std::string& path : scenario.gone) {
    EXPECT_FALSE(Exists(tree / Expand(path, values))) << path << " is still there";
  }
  for (const std::string& path : scenario.kept) {
    EXPECT_TRUE(Exists(tree / Expand(path, values))) << path << " is gone";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ScenarioTest, ::testing::ValuesIn(TheTable().scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return TestNameOf(info.param);
                         });

TEST(ScenarioTable, ReadsWithoutMistakes) {
  EXPECT_EQ(TheTable().error, "");
  EXPECT_FALSE(TheTable().scenarios.empty());
}

}  // namespace
