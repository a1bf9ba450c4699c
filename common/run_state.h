#pragma once
// The state of the one run, shared by the driver and the sweep. It lives for the whole process:
// the driver sets it before the sweep and reads it after.
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/textout.h"

// Counters of the run.
extern int32_t FilesSeen;     // files of the param2 tree handled
extern int32_t DirsSeen;      // subdirectories of the param2 tree found, counted before entering
extern int32_t ErrorCount;    // files or directories with a problem
extern int32_t DeletedCount;  // counterparts deleted
extern int64_t DiffBytes;     // differing byte positions over the run
extern double TotalBytes;     // bytes compared over all pairs of equal non-empty size

// Roots of the two trees, each ending in the path separator.
extern std::string Param1Root;
extern std::string Param2Root;

// The param2-tree file being handled and its counterpart in the param1 tree.
extern std::string WalkedPath;
extern std::string CounterpartPath;

extern OutFile LogFile;    // the run's log, open from its creation to the end of the run
extern InFile WalkedFile;  // open while its pair is handled

// Sets the counters to 0 (TotalBytes apart, which the driver sets on its own).
void ResetCounters();
