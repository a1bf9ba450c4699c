// Runs a program through its dialogs and prints what they showed:
//
//   tolvarin_driver [--hold DIR] [--wait SECONDS] PROGRAM START_DIR OUTPUT_DIR ANSWER...
//
// ANSWER is ok, enter, esc, cancel or close, one per dialog; ok=TEXT and enter=TEXT first put
// TEXT into the dialog's edit field. The program's standard output and error are left in
// OUTPUT_DIR\stdout.txt and stderr.txt. With --hold, each dialog waits for DIR\dialog-N.go after
// DIR\dialog-N.ready appears (tests/wine/screenshots.sh photographs it meanwhile). --wait sets how
// long each dialog may take to come (30 seconds unless given; bench/wine.sh gives a long sweep
// more). The exit code is the program's, or 125 when it could not be driven to its end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialog_driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  DriveOptions options;
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--hold") {
    options.holdDir = args[i + 1];
    i += 2;
  }
  if (i + 1 < args.size() && args[i] == "--wait") {
    options.dialogTimeoutMs = std::atoi(args[i + 1].c_str()) * 1000;
    i += 2;
  }
  if (args.size() < i + 3) {
    std::fputs("usage: tolvarin_driver [--hold DIR] [--wait SECONDS] PROGRAM START_DIR OUTPUT_DIR ANSWER...\n", stderr);
    return 125;
  }
  options.exe = args[i];
  options.startDir = args[i + 1];
  options.outputDir = args[i + 2];
  for (i += 3; i < args.size(); ++i) {
    const size_t equals = args[i].find('=');
    DialogAnswer answer;
    if (!AnswerKindOf(args[i].substr(0, equals), answer.kind)) {
      std::fprintf(stderr, "unknown answer %s\n", args[i].c_str());
      return 125;
    }
    if (equals != std::string::npos) {
      answer.setText = true;
      answer.text = args[i].substr(equals + 1);
    }
    options.answers.push_back(answer);
  }
  const DriveOutcome outcome = DriveProgram(options);
  const std::string transcript = Transcript(outcome);
  std::fwrite(transcript.data(), 1, transcript.size(), stdout);
  std::fflush(stdout);
  return outcome.failure.empty() ? outcome.exitCode : 125;
}
