#pragma once
// The sweep's side of a deletion or a removal in the first tree, the same for a file and a
// directory.
#include <functional>
#include <string>

// Sets an entry of the first tree aside (setAside), writes line to the log ahead of the change, and
// finishes it (finish): the line is kept, and goes to the console, when finish succeeds, and is
// taken back when it fails. Ending requests wait from before the move aside until the line is kept
// or taken back, so the log never names a change that did not happen nor misses one that did.
// True when the change was made. Once the first tree has been found moved from the place the user
// named, or shown inside the second tree, nothing more is changed: the first refusal for it writes
// why, once, and counts it as an error; so does an entry that could not be moved back under its
// own name, with where it waits. A log that cannot be written ends the run.
bool ChangeFirstTree(const std::string& line, const std::function<bool()>& setAside,
                     const std::function<bool()>& finish);
