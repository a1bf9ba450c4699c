#include "sweep/first_tree_change.h"

#include "common/report.h"
#include "common/run_state.h"
#include "first_tree/first_tree.h"
#include "platform/file.h"
#include "platform/process.h"
#include "sweep/compare.h"

namespace {

void NoteIfFirstTreeStopped() {
  if (!FirstTreeJustStopped()) return;
  ErrorCount += 1;
  WriteBoth("***???*** Directorio param1 ja nao e o indicado: nada mais e eliminado " + Param1Root);
}

// An entry whose change did not happen and that could not be moved back under its own name waits
// under its aside name: the user is told where, as a later run brings it back only once its name
// is free.
void NoteIfLeftAside() {
  std::string path;
  if (!FirstTreeEntryLeftAside(path)) return;
  ErrorCount += 1;
  WriteBoth("***???*** Fica de parte " + path);
}

}  // namespace

bool ChangeFirstTree(const std::string& line, const std::function<bool()>& setAside,
                     const std::function<bool()>& finish) {
  // A close that failed ends the run before anything more is changed.
  SettleClosings();
  CheckClosings();
  BeginUninterruptible();
  const bool changed = setAside() && DoWithLineAhead(line, finish);
  EndUninterruptible();
  if (!changed) {
    NoteIfLeftAside();
    NoteIfFirstTreeStopped();
  }
  return changed;
}
