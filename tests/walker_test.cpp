// The walk's pairing of a walked file with its counterpart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_state.h"
#include "counterpart_cases.h"
#include "sweep/walker.h"

namespace {

TEST(Counterpart, IsTheParam1RootFollowedByThePathBelowTheParam2Root) {
  ExpectCounterparts({
      {"/old/", "/new/", "/new/fotos/a.jpg", "/old/fotos/a.jpg"},
      {"/old/", "/", "/x/y", "/old/x/y"},
      {"/", "/new/", "/new/a", "/a"},
      {"/a b/", "/new/deep/", "/new/deep/c d/e", "/a b/c d/e"},
  });
}

}  // namespace
