#pragma once
// Files read by the comparison. Deleting a file of the first tree is the first-tree service's
// (first_tree/first_tree.h).
#include <cstddef>
#include <cstdint>
#include <string>

// What makes a file the one that was compared: where it lives, which file it is there, and its
// size and modification time when it was opened.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  int64_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileId&) const = default;
};

// A file open for reading. position and size let the end test answer without asking the system
// while the position is short of the size last seen.
struct InFile {
  intptr_t handle = -1;
  int64_t position = 0;
  int64_t size = 0;
  FileId id;
  // The file's status change time at the open (POSIX's ctime, in nanoseconds; 0 where it is not
  // kept): every write changes it, one that keeps the size and sets the modification time back
  // too, and a move does, so it is matched before the file is moved aside.
  int64_t changed = 0;
  // The file was read-only when it was opened: no write permission for anyone (POSIX), or the
  // Windows read-only attribute (Windows; on Linux, where a file system's driver shows it beside
  // the permission bits). A deletion refuses such a file unless it has been made writable since,
  // so a caller may take the refusal as given without asking again; a file made read-only since is
  // refused by the deletion itself.
  bool readOnly = false;
  // The last read came back with fewer bytes than it asked for at or past the size last seen: it
  // found the end, and the end test takes that answer instead of asking the system again.
  bool endSeen = false;
};

// Opens the existing regular file at path for reading only; read-only files open, and other
// processes may still read and write it. Fails, leaving nothing open, for a missing file, a
// directory, anything that is not a regular file, or no access. The program holds the file open
// until CloseInFile, and no deletion of the run reaches it meanwhile.
bool OpenFileForReading(const std::string& path, InFile& file);

// The file is open (from a successful open to its close).
inline bool IsOpen(const InFile& file) { return file.handle != -1; }

// An open asked for ahead (the walked file's), made together with the open of a file it is handed
// to (its counterpart's, which the first tree's service makes), so that the two are
// in flight at once where the system takes several calls together (Linux's io_uring), or alone by
// FinishOpenAhead. Either way it opens as OpenFileForReading does, with the same result.
struct OpenAhead {
  bool waiting = false;  // asked for and not made yet
  bool opened = false;   // made, and the file is open in *file
  int error = 0;         // made and failed: the system's error, which FinishOpenAhead notes again
  InFile* file = nullptr;
  intptr_t dir = -1;     // POSIX: the descriptor of the directory it is opened from
  std::string name;      // its name there; Windows: the whole path
};

// Makes the open asked for ahead, alone, when it still waits. True when the file is open; false,
// with the open's own error noted, when it could not be opened.
bool FinishOpenAhead(OpenAhead& ahead);

// The pair's calls can go to the system together (Linux: io_uring is there and takes them; the
// file service sends them so where a file system's calls wait for a server or a daemon); false
// where each is always a call of its own. Probed once; never an error.
bool PairCallsGoTogether();

// The file at path is still the file id describes (the same file, its size and modification time
// unchanged). Where the system can (Windows), held keeps it open, barring writers, until
// CloseInFile, so that it stays so. POSIX looks the file up by its path where the file system
// answers look-ups itself (local disks), and opens it where a look-up may be answered from what the
// system remembers of an earlier answer (FUSE and network file systems).
bool StillTheFile(const std::string& path, const FileId& id, InFile& held);

// Tells the system that the file is now read once from its position to its end, so that it may
// read further ahead of the reads (POSIX: posix_fadvise SEQUENTIAL; Windows opens every file for
// a sequential scan already). A hint: nothing fails, and it costs a system call on POSIX, so it is
// given only for files that take more than one read.
void ExpectSequentialRead(InFile& file);

// The size of the file in bytes.
bool QueryFileSize(InFile& file, int64_t& size);

// Reads up to n bytes at the current position; got is the count read, fewer than n only at the
// end of the file or once the position reaches the size last seen (at the open or at the last end
// test): the read that would only find the end is left out. A failure is a failed read, never a
// short one.
bool ReadFileBytes(InFile& file, char* buffer, size_t n, size_t& got);

// atEnd is true once the position has reached the size of the file: the size the last read found
// when it came back short there (it asked for more than the file held), otherwise the present size,
// asked of the system. A file that grows after the read that found its end is not seen to grow
// here; its size and modification time then differ from its FileId, which every delete checks.
bool TestFileEnd(InFile& file, bool& atEnd);

// Closes the file; the handle is gone whatever the outcome.
bool CloseInFile(InFile& file);

// One read of each of two files, as ReadFileBytes makes it for each, both in flight together where
// the pair's calls go together. got is each file's count; false when either read failed, with ok
// telling which, and the error of the first of the two that failed noted.
struct ReadAsk {
  InFile* file = nullptr;
  char* buffer = nullptr;
  size_t n = 0;
  size_t got = 0;
  bool ok = true;
};
bool ReadBothFiles(ReadAsk& first, ReadAsk& second);

// Lets the file go at once (the handle is gone: no deletion of the run takes it as held any more)
// and closes it with the pair's next calls, made together, where the file's calls go together; at
// once elsewhere. The close's outcome is told by ClosingFailed: at once where the file was closed at
// once, otherwise after the next pair's opens or reads, or after SettleClosings. A file that is
// deleted next (a counterpart identical to its twin) is closed by CloseInFile instead: a file
// system that keeps an open file's data under another name (NFS, FUSE's high-level library) would
// otherwise leave it behind.
void CloseInFileLater(InFile& file, const std::string& path);

// Makes the closes still waiting now.
void SettleClosings();

// True once for each close CloseInFileLater made that failed, with path the one it was given and
// the close's error noted.
bool ClosingFailed(std::string& path);
