#include "first_tree_support.h"

#include "first_tree/first_tree.h"
#include "platform/path.h"

namespace {

// path below root, as the sweep names a counterpart below the first root.
std::string Below(const std::string& root, const std::string& path) {
  const std::string base = WithTrailingSeparator(root);
  return path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path;
}

}  // namespace

SecondTreeBeside::SecondTreeBeside() {
  walkedPath = tree / "walked";
  WriteBytes(walkedPath, "the walked file");
  InFile f;
  if (OpenFileForReading(walkedPath, f)) walked = f.id;
  CloseInFile(f);
}

bool DeleteAsTheSweepDoes(const std::string& firstRoot, const std::string& path, const FileId& compared,
                          SecondTreeBeside& second) {
  if (!HoldFirstTree(WithTrailingSeparator(firstRoot), WithTrailingSeparator(second.tree.root()))) return false;
  // The status change time is not matched here: the callers compare by FileId alone.
  return SetFirstTreeFileAside(Below(firstRoot, path), compared, 0) &&
         DeleteFileSetAside(second.walkedPath, second.walked);
}

bool RemoveDirAsTheSweepDoes(const std::string& firstRoot, const std::string& path, SecondTreeBeside& second) {
  if (!HoldFirstTree(WithTrailingSeparator(firstRoot), WithTrailingSeparator(second.tree.root()))) return false;
  const std::string relative = Below(firstRoot, path);
  const std::string twin = second.tree / relative;
  MakeDirs(twin);
  int64_t entries = -1;
  return SetFirstTreeDirAside(relative, entries) && RemoveDirSetAside(twin);
}
