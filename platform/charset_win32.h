#pragma once
// Back-end detail of the Win32 character set service that the dialogs build on.
#include <string>

// text, of the ANSI code page, as wide text for a dialog to draw, the program's own literal it
// begins with (Lit) drawn as it was written, whatever the code page lacks of it.
std::wstring TextForDialog(const std::string& text);
