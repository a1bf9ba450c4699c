#pragma once
// Deletions and removals in a scratch tree as the sweep makes them: through the first-tree service,
// with the scratch tree as the first root and a second tree of its own beside it, which holds the
// walked file and the removed directory's twin. Built into the Linux and the Windows unit tests.
#include <string>

#include "contract_support.h"
#include "platform/file.h"

// A second tree with one walked file in it.
struct SecondTreeBeside {
  ContractTree tree;
  std::string walkedPath;
  FileId walked;
  SecondTreeBeside();
};

// Deletes the file at path (below firstRoot), compared as compared, as the sweep deletes a
// counterpart whose walked file is second's.
bool DeleteAsTheSweepDoes(const std::string& firstRoot, const std::string& path, const FileId& compared,
                          SecondTreeBeside& second);

// Removes the directory at path (below firstRoot) as the sweep removes an emptied directory, with
// its twin made in second.
bool RemoveDirAsTheSweepDoes(const std::string& firstRoot, const std::string& path, SecondTreeBeside& second);
