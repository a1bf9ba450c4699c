#pragma once
// Back-end detail of the Win32 character set service that the dialogs, the file service and the
// first tree's back end build on.
#include <string>
#include <string_view>

// text, of the code page, as wide text; and wide text in the code page, what it cannot write given
// by best fit or its default character. Empty for empty text, or text the code page cannot read.
std::wstring WideText(std::string_view text, unsigned codePage);
std::string NarrowText(std::wstring_view wide, unsigned codePage);

// text, of the ANSI code page, as wide text for a dialog to draw, the program's own literal it
// begins with (Lit) drawn as it was written, whatever the code page lacks of it.
std::wstring TextForDialog(const std::string& text);
