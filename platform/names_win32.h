#pragma once
// Back-end detail shared by the Win32 services and dialogs: what the ANSI code page and the ANSI
// path rules make of a name.
#include <windows.h>

#include <string>

// The name in the ANSI code page, with the default character for what it cannot write (never a
// best-fit look-alike); exact is false when some character has no exact form there.
std::string AnsiName(const wchar_t* wide, int length, bool& exact);

// The ANSI path rules drop a last name's trailing dots and blanks: "x." is opened as "x".
bool ReadAsAnotherName(const std::string& name);

// A name the system reads as a device in every directory (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9, CONIN$, CONOUT$), with or without an extension, whatever its letter case.
bool IsDeviceName(const std::string& name);

// A directory entry that leads elsewhere: a reparse point whose tag is a name surrogate (a junction,
// a directory symbolic link) or is no tag Microsoft defines. Only Microsoft's other tags (folders of
// cloud files, deduplicated folders) are ordinary directories. A listing's tag is not always one:
// Wine shows a host link as a reparse point and leaves the tag field as it found it (0, 1, ...).
bool IsLinkToDirectory(DWORD attributes, DWORD reparseTag);
