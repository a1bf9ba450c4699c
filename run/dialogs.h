#pragma once
// The modal dialogs of the run.
#include <string>

// Shows text with an OK button under caption; returns when the user closes it (OK, Enter or Esc).
void MessageDialog(const std::string& caption, const std::string& text);

// The usage notice, shown as MessageDialog shows a text. Where the dialogs are answered by lines
// (a POSIX standard input that is not a terminal) its line must be there and be empty: otherwise
// the run ends as for an answer that cannot be taken (InputDialog).
void NoticeDialog(const std::string& caption, const std::string& text);

// Shows the report of a failure that ends the run where the console may vanish with the process
// (Windows: a message dialog); the POSIX terminal keeps the report, and nothing more is shown.
void FatalReportDialog(const std::string& caption, const std::string& text);

// Asks for one line under caption with prompt above an edit field that holds defaultText, all of
// it selected, taking at most 255 characters. OK or Enter return the text as it stands (it may be
// empty); Cancel, Esc or closing the dialog return defaultText unchanged. On a POSIX terminal only
// Esc alone cancels, and standard input that ends ends the run; answered by lines, the answer is
// one whole line, and input that ends or fails before its line end, or a line of more than 255
// characters, ends the run: a message on standard error and exit code 5, before anything is
// created or touched.
std::string InputDialog(const std::string& caption, const std::string& prompt,
                        const std::string& defaultText);
