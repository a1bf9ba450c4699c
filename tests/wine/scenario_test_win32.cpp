// The whole-run scenarios of tests/scenarios/runs.txt played against Tolvarin.exe with its real
// dialogs: the dialog driver answers them from outside as a user would, and records what each
// showed. tests/scenario_test.cpp plays the same table against the Linux program.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "scenario_table.h"
#include "win_files.h"

namespace {

// The regional settings of the test prefix's user (English, United States): short dates M/d/yyyy,
// times h:mm:ss with AM and PM.
const char kDateTime[] = R"(\d{1,2}/\d{1,2}/\d{4}(?: \d{1,2}:\d\d:\d\d [AP]M)?)";

// What reading the scenario file gave: either the scenarios or, when reading threw, the
// exception's text with the scenarios left empty.
struct Table {
  std::vector<Scenario> scenarios;
  std::string error;
};

// Reads the file once, on the first call, and hands every later caller the same object. The
// suite's instantiation calls this outside any test body, so an exception is kept as text here for
// ScenarioTable to report.
const Table& TheTable() {
  static const Table table = [] {
    Table t;
    try {
      t.scenarios = ScenariosFor(TOLVARIN_SCENARIOS, "windows");
    } catch (const std::exception& e) {
      t.error = e.what();
    }
    return t;
  }();
  return table;
}

// Applies one set-up step under the tree's root. Steps build on each other: Copy reads its source
// and Flip its target from disk, so an earlier step must have made them.
void Prepare(const WinTree& tree, const SetupStep& step, const Substitutions& values) {
  const std::string path = tree / Expand(step.path, values);
  const std::string parent = path.substr(0, path.rfind('\\'));
  switch (step.kind) {
    case SetupStep::Dir:
      MakeDirs(path);
      break;
    case SetupStep::File:
      MakeDirs(parent);
      WriteBytes(path, ScenarioBytes(step.size, step.seed));
      break;
    case SetupStep::Copy:
      MakeDirs(parent);
      WriteBytes(path, ReadBytes(tree / Expand(step.from, values)));
      break;
    case SetupStep::Flip: {
      std::string bytes = ReadBytes(path);
      // Positions count from 1, so position 1 changes bytes[0]. XOR with a non-zero value always
      // changes the byte (0x61 becomes 0x3b) and the file keeps its length, so only its content
      // differs.
      for (const size_t at : step.positions) bytes.at(at - 1) = static_cast<char>(bytes[at - 1] ^ 0x5a);
      WriteBytes(path, bytes);
      break;
    }
    case SetupStep::ReadOnly:
      SetReadOnly(path);
      break;
  }
}

// Turns the table's action into what the driver does. An unknown action throws, which ends the
// test; text is set only when an input is accepted, so a cancelled prompt keeps what it offered.
DialogAnswer AnswerFor(const ExpectedDialog& dialog, const Substitutions& values) {
  DialogAnswer answer;
  if (!AnswerKindOf(dialog.action, answer.kind)) throw std::runtime_error("no answer " + dialog.action);
  if (dialog.input && (dialog.action == "ok" || dialog.action == "enter")) {
    answer.setText = true;
    answer.text = Expand(dialog.answer, values);
  }
  return answer;
}

// The pointers lead into seen.controls, so they hold only while seen lives unchanged. Order is
// kept, and class names compare without regard to case.
std::vector<const DialogControl*> Controls(const DialogSeen& seen, const char* className) {
  std::vector<const DialogControl*> found;
  for (const DialogControl& c : seen.controls) {
    if (lstrcmpiA(c.className.c_str(), className) == 0) found.push_back(&c);
  }
  return found;
}

// The dialog as the shared checks see it: its caption, its one text (the message or the prompt)
// and, for an input, what its edit field offered.
ObservedDialog Observed(const DialogSeen& seen) {
  ObservedDialog dialog;
  dialog.caption = seen.caption;
  for (const DialogControl* c : Controls(seen, "Static")) {
    // Empty statics are passed over and the first with text is taken; CheckWindowsDialog checks
    // that there is just one.
    if (!c->text.empty()) {
      dialog.text = c->text;
      break;
    }
  }
  const std::vector<const DialogControl*> edits = Controls(seen, "Edit");
  // An edit field is what makes a dialog an input; without one, no offered text is recorded.
  dialog.input = !edits.empty();
  if (dialog.input) {
    dialog.defaultKnown = true;
    dialog.defaultText = edits.front()->text;
  }
  return dialog;
}

std::vector<std::string> ButtonTexts(const DialogSeen& seen) {
  std::vector<std::string> texts;
  for (const DialogControl* c : Controls(seen, "Button")) texts.push_back(c->text);
  return texts;
}

// What only real dialogs show: the buttons, no icon, the edit field's limit and selection, the
// default button, and the place on the screen.
void CheckWindowsDialog(const DialogSeen& seen, bool input) {
  // Halving drops the remainder on both sides, so two pixels of difference are allowed: a dialog
  // 301 wide at left 100 has its centre at 250.
  const long centreX = seen.left + seen.width / 2;
  const long centreY = seen.top + seen.height / 2;
  EXPECT_LE(std::abs(centreX - (seen.areaLeft + seen.areaWidth / 2)), 2) << "not centred across";
  EXPECT_LE(std::abs(centreY - (seen.areaTop + seen.areaHeight / 2)), 2) << "not centred down";
  size_t texts = 0;
  for (const DialogControl* c : Controls(seen, "Static")) {
    EXPECT_FALSE(c->showsIcon) << "the dialog shows an icon";
    if (!c->text.empty()) ++texts;
  }
  EXPECT_EQ(texts, 1u) << "one text";
  EXPECT_EQ(seen.defaultButton, IDOK) << "OK is the default button";
  if (!input) {
    EXPECT_EQ(ButtonTexts(seen), std::vector<std::string>{"OK"});
    EXPECT_TRUE(Controls(seen, "Edit").empty());
    return;
  }
  EXPECT_EQ(ButtonTexts(seen), (std::vector<std::string>{"OK", "Cancel"}));
  const std::vector<const DialogControl*> edits = Controls(seen, "Edit");
  // Must be fatal, since edits.front() is read below.
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(seen.editLimit, 255) << "at most 255 characters can be typed";
  EXPECT_EQ(seen.selectionStart, 0) << "the offered text is selected whole";
  EXPECT_EQ(seen.selectionEnd, static_cast<int>(edits.front()->text.size()))
      << "the offered text is selected whole";
}

class ScenarioTest : public ::testing::TestWithParam<Scenario> {};

// Plays one scenario: builds the tree, drives the program with the table's answers, reshapes the
// outcome into an ObservedRun for the shared checks, then checks what only Windows dialogs show
// and which files are left.
TEST_P(ScenarioTest, Run) {
  const Scenario& scenario = GetParam();
  WinTree tree;
  Substitutions values;
  const std::string& root = tree.root();
  values["ROOT"] = root;
  values["S"] = "\\";
  values["WORK"] = tree / "WORK";
  values["TITLE"] = "Tolvarin";
  values["DRIVE"] = root.substr(0, 2);
  values["DRIVEROOT"] = root.substr(0, 3);
  values["ROOTREL"] = root.substr(3);
  values["ROOTDEPTH"] = std::to_string(1 + std::count(root.begin() + 3, root.end(), '\\'));
  for (const char* dir : {"WORK", "OLD", "NEW", "console"}) MakeDirs(tree / dir);
  for (const SetupStep& step : scenario.setup) {
    // Stops at the first step that fails, as later ones may need its files.
    ASSERT_NO_THROW(Prepare(tree, step, values)) << "set-up of " << step.path;
  }

  DriveOptions options;
  options.exe = Backslashed(TOLVARIN_EXE);
  options.startDir = tree / "WORK";
  options.outputDir = tree / "console";
  for (const ExpectedDialog& dialog : scenario.dialogs) options.answers.push_back(AnswerFor(dialog, values));
  const DriveOutcome outcome = DriveProgram(options);
  ASSERT_TRUE(outcome.started) << outcome.failure;
  // The transcript goes with the test's output: what each dialog showed, and when.
  std::printf("%s", Transcript(outcome).c_str());
  // Not fatal, so a run that broke off still has its log, dialogs and files checked.
  EXPECT_EQ(outcome.failure, "");

  ObservedRun run;
  run.exitCode = outcome.exitCode;
  run.console = outcome.output;
  const std::string logPath = tree / "WORK/tolvarin.txt";
  const DWORD logAttributes = GetFileAttributesA(logPath.c_str());
  // A directory of that name does not count as a log, and the file is read only once it is known
  // to exist.
  run.logExists = logAttributes != INVALID_FILE_ATTRIBUTES && (logAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (run.logExists) run.log = ReadBytes(logPath);
  for (const DialogSeen& seen : outcome.dialogs) run.dialogs.push_back(Observed(seen));
  CheckRun(scenario, values, kDateTime, run);
  EXPECT_EQ(outcome.errors, "") << "standard error";
  // Stops at the shorter list, so a run with too few or too many dialogs never reads past either.
  for (size_t i = 0; i < outcome.dialogs.size() && i < scenario.dialogs.size(); ++i) {
    SCOPED_TRACE("dialog " + std::to_string(i + 1) + " \"" + outcome.dialogs[i].caption + "\"");
    CheckWindowsDialog(outcome.dialogs[i], scenario.dialogs[i].input);
  }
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

// A table that fails to load yields no scenario tests at all; this test makes that a failure
// instead of a silent pass.
TEST(ScenarioTable, ReadsWithoutMistakes) {
  EXPECT_EQ(TheTable().error, "");
  EXPECT_FALSE(TheTable().scenarios.empty());
}

}  // namespace
