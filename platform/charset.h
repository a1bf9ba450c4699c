#pragma once
// The program's own literals are Windows-1252 texts; this turns them into the bytes the user's
// terminal and log readers expect. Paths and answers are never passed through it.
#include <string>
#include <string_view>

// Decides, from the regional settings of the process, how literals are written; called by
// StartProcess after the settings are loaded, and again by tests that switch settings.
void LoadLiteralEncoding();

// The literal cp1252 as it is to be written.
std::string Lit(std::string_view cp1252);
