#pragma once
// Drives a Windows program through its dialogs from outside, as its user would: starts it with
// its standard output and standard error in files, waits for each dialog the process shows,
// records what the dialog says, then answers it with the buttons or keys a scenario names.
#include <functional>
#include <string>
#include <vector>

// One child window of a dialog as shown.
struct DialogControl {
  std::string className;  // "Static", "Edit", "Button"
  int id = 0;
  unsigned long style = 0;
  std::string text;
  std::wstring wideText;   // the same, read wide: what the control draws, whatever the code page
  bool showsIcon = false;  // an icon control that holds an icon
  long left = 0, top = 0, width = 0, height = 0;  // on the screen, in pixels
};

// A dialog of the driven process, as it stood before it was answered.
struct DialogSeen {
  std::string caption;
  std::vector<DialogControl> controls;  // the visible ones, in tab (creation) order
  long left = 0, top = 0, width = 0, height = 0;  // on the screen, in pixels
  long areaLeft = 0, areaTop = 0, areaWidth = 0, areaHeight = 0;  // the screen's work area
  long clientLeft = 0, clientTop = 0, clientWidth = 0, clientHeight = 0;  // inside the frame, on the screen
  unsigned dpi = 0;  // the dots per inch the dialog is drawn at
  // Of the first edit control, when there is one:
  int editLimit = -1;
  int selectionStart = -1, selectionEnd = -1;
  int defaultButton = -1;  // the dialog's default push button, -1 when it has none
  long shownAfterMs = 0;   // since the program was started
};

// How a dialog is answered. Ok and Enter first put text into the edit control when setText is set.
struct DialogAnswer {
  enum Kind { Ok, Enter, Esc, Cancel, Close } kind = Ok;
  bool setText = false;
  std::string text;
};

struct DriveOutcome {
  bool started = false;
  std::string failure;  // why the program could not be started or driven to its end
  int exitCode = -1;
  std::vector<DialogSeen> dialogs;  // every dialog shown, expected or not
  std::string output;  // standard output
  std::string errors;  // standard error
  long endedAfterMs = 0;  // since the program was started
  // The files of the modules (the program and its DLLs) the process had loaded when its first
  // dialog showed.
  std::vector<std::string> modulesAtFirstDialog;
};

struct DriveOptions {
  std::string exe;        // the program's full path
  std::string startDir;   // its current directory at start; empty: the driver's own
  std::string outputDir;  // where the standard output and error files are kept
  std::vector<DialogAnswer> answers;  // one per dialog, in order
  // Dialogs beyond the answers are closed with their Cancel (or OK) button, up to this many,
  // so that a program that asks more than expected still ends.
  int extraDialogs = 4;
  int dialogTimeoutMs = 30000;  // for each dialog to appear, and to go after its answer
  int exitTimeoutMs = 60000;    // for the program to end once no dialog is left
  // When not empty: before answering dialog N (from 1), the driver writes HOLD\dialog-N.ready
  // holding the dialog's rectangle "left top width height" and waits (dialogTimeoutMs at most)
  // for HOLD\dialog-N.go, so that the dialog can be photographed from outside.
  std::string holdDir;
  // Where standard output goes instead of a file in outputDir: an existing file or device opened
  // as it is (consoleFile, for example Z:\dev\full under Wine, where every write fails for lack of
  // space), or, when consolePipeBytes is 0 or more, a pipe the driver reads that many bytes of and
  // then closes, so that the program's next write to it fails. What was read is the outcome's
  // output.
  std::string consoleFile;
  long consolePipeBytes = -1;
  // The program starts with no standard handles at all (as from a service or a GUI parent).
  bool noStandardHandles = false;
  // Called with the program's process as soon as it has started, from the driver's thread: a
  // test may end the process from another thread with it (the handle stays open until the
  // driver has seen the process end).
  std::function<void(void* process)> onStarted;
};

// Runs the program to its end; a program that outlives the time allowed is terminated, and its
// outcome says so.
DriveOutcome DriveProgram(const DriveOptions& options);

// A whole run of exe started in work (its output kept there) on the trees old and neu: every
// dialog answered with OK, the two prompts with the trees.
DriveOutcome DriveWholeRun(const std::string& exe, const std::string& work, const std::string& old,
                           const std::string& neu);

// The answer a word of a command line or a scenario names: ok, enter, esc, cancel or close.
bool AnswerKindOf(const std::string& word, DialogAnswer::Kind& kind);

// A readable account of the dialogs and the exit code, bytes of texts unchanged.
std::string Transcript(const DriveOutcome& outcome);
