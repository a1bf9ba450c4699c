#pragma once
// Back-end detail of the Win32 file service that the text-output and first-tree services build on.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/file.h"

// The identity FileId gives a file, from what the system says of its handle.
FileId FileIdOf(const BY_HANDLE_FILE_INFORMATION& info);

// Opens the file as OpenFileForReading does and keeps it as it is until CloseInFile: the file is
// shared for reading only, so nobody can write to it, rename it or delete it meanwhile, and the
// open fails while anyone holds it open for writing. StillTheFile holds the walked file so.
bool OpenFileBarringWriters(const std::string& path, InFile& file);

// The name of what h is open on behind subst drives, junctions and links (and, under Wine, the
// host's links), as "C:\dir\file" or "\\server\share\file"; empty when the system cannot tell.
// FinalWideNameOf gives it wide, in the form asked (VOLUME_NAME_DOS, VOLUME_NAME_GUID...), as the
// system writes it ("\\?\C:\dir\file").
std::string FinalNameOf(HANDLE h);
std::wstring FinalWideNameOf(HANDLE h, DWORD form);

// Closes the handle kept in handle (a file's or a text file's); handle is -1 afterwards, whatever
// the outcome. Notes the error of a failed close.
bool CloseFileHandle(intptr_t& handle);
