#pragma once
// The modal dialogs of the run.
#include <string>

// Shows text with an OK button under caption; returns when the user closes it (OK, Enter or Esc).
void MessageDialog(const std::string& caption, const std::string& text);

// Asks for one line under caption with prompt above an edit field that holds defaultText, all of
// it selected, taking at most 255 characters. OK or Enter return the text as it stands (it may be
// empty); Cancel, Esc or closing the dialog return defaultText unchanged.
std::string InputDialog(const std::string& caption, const std::string& prompt,
                        const std::string& defaultText);
