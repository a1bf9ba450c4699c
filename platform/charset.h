#pragma once
// The program's own literals are Windows-1252 texts; this turns them into the bytes the user's
// terminal and log readers expect. Paths and answers are never passed through it.
#include <string>
#include <string_view>

// Decides, from the regional settings of the process, how literals are written; called by
// StartProcess after the settings are loaded, and again by tests that switch settings.
void LoadLiteralEncoding();

// The user's character set, as the process's regional settings give it now, is UTF-8 (POSIX: the
// locale's codeset). Windows works in its ANSI code page: always false there.
bool CodesetIsUtf8();

// The length of the longest start of name, of at most most bytes, that ends where a character
// ends, as the file systems read names: UTF-8 on POSIX (NTFS, exFAT and SMB keep names in UTF-16
// behind their drivers, and refuse a name that ends inside a character), the ANSI code page on
// Windows (never after a lead byte of a double-byte code page).
size_t CutAtCharacter(std::string_view name, size_t most);

// text with its first character as it stands and every later letter in lower case, as the user's
// character set has them (Windows: CharLowerBuffA in the ANSI code page).
std::string LowerAfterFirstCharacter(const std::string& text);

// The literal cp1252 as it is to be written.
std::string Lit(std::string_view cp1252);
