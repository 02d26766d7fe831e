// The built module asked for its usage and version, and given an option it
// does not know: it answers at once, with or without a display, and opens
// no window.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/ModuleProcess.h"

namespace offaccel::test {
namespace {

TEST(InfoOptionsModule, AnswersWithAndWithoutADisplay) {
  const std::vector<std::string> noDisplay{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
  const std::vector<std::string> offscreen{"QT_QPA_PLATFORM=offscreen"};
  for (const auto& env : {noDisplay, offscreen}) {
    SCOPED_TRACE(env.back());
    const ProcessResult help =
        RunProcess({ModuleBinary(), "--help"}, env, std::chrono::seconds(20));
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: offaccel <port> <trace> <devdir>/\n", 0), 0u) << help.out;

    const ProcessResult version =
        RunProcess({ModuleBinary(), "--version"}, env, std::chrono::seconds(20));
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "offaccel " OFFACCEL_VERSION "\n");

    // Not a port name: no "dev.ini" is looked for, no window is shown.
    const ProcessResult unknown =
        RunProcess({ModuleBinary(), "--port", "SIM", "01", "/tmp/"}, env, std::chrono::seconds(20));
    EXPECT_EQ(unknown.exitCode, 64);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err,
              "offaccel: unknown option --port\nTry 'offaccel --help' for the usage.\n");
  }
}

// Text that cannot be written is a failure with its reason, as the usual
// tools report it; a script must not take an empty answer for the usage.
TEST(InfoOptionsModule, AnswersThatCannotBeWrittenFail) {
  for (const char* option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    const ProcessResult run =
        RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", ModuleBinary(), option}, {},
                   std::chrono::seconds(20));
    EXPECT_EQ(run.exitCode, 74) << run.err;
    EXPECT_EQ(run.err.rfind("offaccel: write error: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace
}  // namespace offaccel::test
