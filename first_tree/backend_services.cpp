// The primitives both systems' back ends give through the platform's own services: the walked
// file's last look, and the process numbers aside names carry. The tests' back end in memory
// gives its own.
#include "first_tree/backend.h"
#include "platform/process.h"

bool WalkedFileStays(const std::string& path, const FileId& walked, InFile& held) {
  return StillTheFile(path, walked, held);
}

void WalkedFileLetGo(InFile& held) { CloseInFile(held); }

unsigned long ThisProcessNumber() { return ProcessNumber(); }

bool ProcessMayBeRunning(unsigned long number) { return ProcessIsRunning(number); }
