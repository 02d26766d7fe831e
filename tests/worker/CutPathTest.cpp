// The cut that finds the host's folders above a device directory: its
// parent (the host program) and its fifth ancestor (the log folder).
#include <gtest/gtest.h>

#include "worker/CutPath.h"

namespace offaccel {
namespace {

TEST(CutPath, GivesTheNthAncestorCountingBothSeparators) {
  const struct {
    const char* path;
    int n;
    const char* result;
  } cases[] = {
      {R"(X:\A\B\C\D\E\)", 5, R"(X:\)"},
      {R"(C:\A\B\)", 5, R"(C:\A\B\)"},  // fewer ancestors: the whole path
      {R"(C:\A\B\)", 1, R"(C:\A\)"},
      {R"(C:\A\B)", 1, R"(C:\A\)"},  // the last character never counts
      {"/home/u/a/b/c/d/e/", 5, "/home/u/"},
      {"/home/u/dev/", 1, "/home/u/"},
      {"/dev/", 1, "/"},
      {"/", 1, "/"},
      {"", 5, ""},
      {R"(C:\host/dev\)", 2, R"(C:\)"},  // mixed separators
      {"dev/", 1, "dev/"},
      // Doubled separators are one level, wherever they stand.
      {R"(X:\A\B\C\D\E\\)", 5, R"(X:\)"},
      {R"(X:\A\B\\C\D\E\F\)", 4, R"(X:\A\B\\)"},
      {"/home/u/a/b/c/d/e//", 5, "/home/u/"},
      {"/home//u/dev/", 2, "/home//"},
      // The leading pair of a UNC path stays.
      {R"(\\srv\share\A\B\C\D\E\)", 5, R"(\\srv\share\)"},
      {R"(\\srv\share\)", 3, R"(\)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutPath(c.path, c.n), c.result) << c.path << " , " << c.n;
  }
  EXPECT_EQ(ParentDir("/opt/host/dev/"), "/opt/host/");
}

}  // namespace
}  // namespace offaccel
