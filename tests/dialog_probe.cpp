// Shows the dialogs named on the command line, one after the other, and prints on standard output
// what each returned, so that the terminal tests can drive them from outside:
//
//   dialog_probe [--pidfile FILE] DIALOG...
//   DIALOG is  message CAPTION TEXT        printed as [[closed]]
//         or   notice CAPTION TEXT         the usage notice, printed as [[closed]]
//         or   input CAPTION PROMPT DEFAULT  printed as [[answer]]
//
// Each result is flushed at once, so a probe killed in a later dialog leaves the earlier ones.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run/dialogs.h"

namespace {

struct Step {
  bool input = false;
  bool notice = false;
  std::string caption;
  std::string body;
  std::string defaultText;
};

void Emit(const std::string& result) {
  std::fputs(("[[" + result + "]]\n").c_str(), stdout);
  std::fflush(stdout);
}

int Usage() {
  std::fputs("usage: dialog_probe [--pidfile FILE] (message|notice CAPTION TEXT | input CAPTION PROMPT DEFAULT)...\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string pidFile;
  std::vector<Step> steps;
  // Everything is checked before the first dialog, so a bad command line never half runs.
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--pidfile" && i + 1 < args.size()) {
      pidFile = args[i + 1];
      i += 2;
    } else if ((args[i] == "message" || args[i] == "notice") && i + 2 < args.size()) {
      steps.push_back({false, args[i] == "notice", args[i + 1], args[i + 2], {}});
      i += 3;
    } else if (args[i] == "input" && i + 3 < args.size()) {
      steps.push_back({true, false, args[i + 1], args[i + 2], args[i + 3]});
      i += 4;
    } else {
      return Usage();
    }
  }
  if (steps.empty()) return Usage();

  if (!pidFile.empty()) {
    // Written under another name and renamed, so a reader never sees half a number.
    const std::string partial = pidFile + ".new";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) return 3;
    std::fprintf(out, "%ld\n", static_cast<long>(getpid()));
    if (std::fclose(out) != 0 || std::rename(partial.c_str(), pidFile.c_str()) != 0) return 3;
  }

  for (const Step& step : steps) {
    if (step.input) {
      Emit(InputDialog(step.caption, step.body, step.defaultText));
    } else if (step.notice) {
      NoticeDialog(step.caption, step.body);
      Emit("closed");
    } else {
      MessageDialog(step.caption, step.body);
      Emit("closed");
    }
  }
  return 0;
}
