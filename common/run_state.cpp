/*
 * Gives the run's shared globals their one definition and starting values; the counter reset
 * leaves paths and open files alone.
 */
#include "common/run_state.h"

int32_t FilesSeen = 0;
int32_t DirsSeen = 0;
int32_t ErrorCount = 0;
int32_t DeletedCount = 0;
int64_t DiffBytes = 0;
double TotalBytes = 0;

std::string Param1Root;
std::string Param2Root;
std::string WalkedPath;
std::string CounterpartPath;

OutFile LogFile;
InFile WalkedFile;

void ResetCounters() {
  FilesSeen = 0;
  DirsSeen = 0;
  DiffBytes = 0;
  ErrorCount = 0;
  DeletedCount = 0;
}
