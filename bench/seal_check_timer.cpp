// Times the start-up check of a program file on its own, in one process: the whole read and hash
// of CheckSeal, repeated, with the median printed in milliseconds.
//
//   seal_check_timer PROGRAM [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run/integrity.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: seal_check_timer PROGRAM [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  // A file that fails the check may fail it early; only a sealed one measures the whole check.
  if (CheckSeal(path) != SealVerdict::Sealed) {
    std::fprintf(stderr, "%s is not sealed\n", path.c_str());
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    bool sealed = CheckSeal(path) == SealVerdict::Sealed;
    auto end = std::chrono::steady_clock::now();
    if (!sealed) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f %.3f %.3f %ju\n", ms[ms.size() / 2], ms.front(), ms.back(),
              static_cast<uintmax_t>(std::filesystem::file_size(path)));
  return 0;
}
