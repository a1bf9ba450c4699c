#pragma once
// What the platform contract tests (platform_contract_test.cpp, built into the Linux and the
// Windows unit tests alike) ask of each system's test support: a scratch tree, and the changes
// another program could make to a file, each made with the system's own calls.
#include <string>

#if defined(_WIN32)
#include "win_files.h"
using ContractTree = WinTree;
#else
#include "harness.h"
using ContractTree = TempTree;
#endif

// Takes the right to write away from everyone (POSIX: the mode's write bits; Windows: the
// read-only attribute).
void MakeReadOnly(const std::string& path);
// Gives it back to the owner.
void MakeWritable(const std::string& path);

// Adds bytes at the end of path, as another writer would.
void AppendBytes(const std::string& path, const std::string& bytes);

// Sets the modification time of path far into the past, the bytes unchanged.
void SetOldModificationTime(const std::string& path);

// Renames from over to, replacing it.
void RenameOver(const std::string& from, const std::string& to);

// A second name, a hard link, for existing.
void MakeHardLink(const std::string& existing, const std::string& link);

// A third way to name the file at path in its directory, made here if it needs making: POSIX: a
// symbolic link beside it; Windows: the name in capitals.
std::string AnotherNameOf(const std::string& path);
