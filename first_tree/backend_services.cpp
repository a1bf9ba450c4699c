// The primitives both systems' back ends give through the platform's own services: the walked
// file's last look and its open asked for ahead, the letting go of a file opened, and the
// processes aside names name. The tests' back end in memory
// gives its own.
#include "first_tree/backend.h"
#include "platform/process.h"

bool WalkedFileStays(const std::string& path, const FileId& walked, InFile& held) {
  return StillTheFile(path, walked, held);
}

void WalkedFileLetGo(InFile& held) { CloseInFile(held); }

bool WalkedFileOpened(OpenAhead& ahead) { return FinishOpenAhead(ahead); }

void EntryFileLetGo(InFile& file, const std::string& path) { CloseInFileLater(file, path); }

AsideMaker ThisProcess() { return AsideMaker{ProcessNumber(), ProcessStart()}; }

ProcessLook LookAtProcess(unsigned long number) {
  ProcessLook look;
  look.running = ProcessIsRunning(number) ? Fact::Yes : Fact::No;
  if (look.running == Fact::Yes && !ProcessStartOf(number, look.start)) look.start = 0;
  return look;
}
