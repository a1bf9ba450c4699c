#pragma once
// The pairing of a walked file with its counterpart, checked on a table of each system's paths.
// Built into the Linux and the Windows unit tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_state.h"
#include "sweep/walker.h"

struct CounterpartCase {
  std::string root1, root2, walked, counterpart;
};

// Each walked path, below root2, gives root1 followed by the same path below it.
inline void ExpectCounterparts(const std::vector<CounterpartCase>& cases) {
  for (const CounterpartCase& c : cases) {
    Param1Root = c.root1;
    Param2Root = c.root2;
    std::string counterpart = "left from the file before";
    CounterpartOf(c.walked, counterpart);
    EXPECT_EQ(counterpart, c.counterpart) << c.walked;
  }
}
