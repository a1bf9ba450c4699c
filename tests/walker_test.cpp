// The walk's pairing of a walked file with its counterpart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_state.h"
#include "sweep/walker.h"

namespace {

TEST(Counterpart, IsTheParam1RootFollowedByThePathBelowTheParam2Root) {
  struct Case {
    std::string root1, root2, walked, counterpart;
  };
  const std::vector<Case> cases = {
      {"/old/", "/new/", "/new/fotos/a.jpg", "/old/fotos/a.jpg"},
      {"/old/", "/", "/x/y", "/old/x/y"},
      {"/", "/new/", "/new/a", "/a"},
      {"/a b/", "/new/deep/", "/new/deep/c d/e", "/a b/c d/e"},
  };
  for (const Case& c : cases) {
    Param1Root = c.root1;
    Param2Root = c.root2;
    std::string counterpart = "left from the file before";
    CounterpartOf(c.walked, counterpart);
    EXPECT_EQ(counterpart, c.counterpart) << c.walked;
  }
}

}  // namespace
