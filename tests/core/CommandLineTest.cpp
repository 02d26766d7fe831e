#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/CommandLine.h"

namespace offaccel {
namespace {

TEST(SplitCommandLine, SplitsTheWayTheHostsPlatformDoes) {
  using Words = std::vector<std::string>;
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {R"(offaccel.exe COM3 01 C:\Dev\Nissan\)",
       {"offaccel.exe", "COM3", "01", R"(C:\Dev\Nissan\)"}},
      // Quotes group blanks and are dropped; a backslash before a quote is
      // an ordinary character, so the folder keeps its trailing backslash.
      {R"("C:\Program Files\offaccel.exe" COM3 01 "C:\Dev Dir\Nissan\")",
       {R"(C:\Program Files\offaccel.exe)", "COM3", "01", R"(C:\Dev Dir\Nissan\)"}},
      {R"(m  COM3	01   C:\A" "B\)", {"m", "COM3", "01", R"(C:\A B\)"}},
      // An empty pair of quotes before a word is skipped, not an argument.
      {R"(m "" 01)", {"m", "01"}},
      {R"(m COM3 "")", {"m", "COM3"}},
      {"m --headless SIM 01 C:\\Диагностика\\",
       {"m", "--headless", "SIM", "01", "C:\\Диагностика\\"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
  }
}

}  // namespace
}  // namespace offaccel
