/*
 * Feeds first arguments to AnswerInfoOption and compares the returned status and the text on two
 * in-memory streams with a table. A second test swaps the output stream for one that refuses its
 * bytes, so the status has to reveal the failed write. The last looks for fixed fragments in
 * UsageText.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "shell/core/InfoOptions.h"

namespace offaccel {
namespace {

TEST(InfoOptions, AnswersHelpVersionAndUnknownOptionsAndLeavesTheRest) {
  const struct {
    const char* first;
    // nullopt marks an argument left to the caller, such as a mode option, a port name or an empty
    // string; both streams must then stay empty.
    std::optional<int> status;
    const char* outHas;  // nullptr: nothing on standard output
    const char* errHas;  // nullptr: nothing on standard error
  } cases[] = {
      {"--help", 0, "Usage: offaccel <port> <trace> <devdir>/\n", nullptr},
      {"-h", 0, "  --check-adapter  judges the adapter on <port> without a car\n", nullptr},
      {"--version", 0, "offaccel " OFFACCEL_VERSION "\n", nullptr},
      {"--verbose", exitUsage, nullptr,
       "offaccel: unknown option --verbose\nTry 'offaccel --help' for the usage.\n"},
      // Bytes from outside are shown harmlessly.
      {"--\x1b[2Jx\r", exitUsage, nullptr, "offaccel: unknown option --\\x1B[2Jx\\x0D\n"},
      {"--headless", std::nullopt, nullptr, nullptr},
      {"--check-adapter", std::nullopt, nullptr, nullptr},
      {"ttyUSB0", std::nullopt, nullptr, nullptr},
      {"SIM:ch340", std::nullopt, nullptr, nullptr},
      {"", std::nullopt, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::ostringstream out, err;
    EXPECT_EQ(AnswerInfoOption(c.first, out, err), c.status);
    if (c.outHas) {
      EXPECT_NE(out.str().find(c.outHas), std::string::npos) << out.str();
    } else {
      EXPECT_EQ(out.str(), "");
    }
    if (c.errHas) {
      // A substring match: for the escape row it needs the four characters \x1B, so a raw escape
      // byte would fail it.
      EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
    } else {
      EXPECT_EQ(err.str(), "");
    }
  }
}

// A stream that takes nothing, as a full device does.
struct RefusingBuf : std::streambuf {
  // Returning eof or a short count makes the ostream set badbit, the only trace a refused write
  // leaves.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(InfoOptions, AnAnswerThatCannotBeWrittenIsAWriteError) {
  for (const char* option : {"--help", "--version"}) {
    RefusingBuf refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    EXPECT_EQ(AnswerInfoOption(option, out, err), exitWriteError) << option;
  }
}

// The usage names every mode and where the statuses are.
TEST(InfoOptions, UsageNamesTheModesAndTheirStatuses) {
  const std::string_view usage = UsageText();
  // Some fragments span a line feed, so rewrapping the usage text there fails this test even with
  // the words unchanged.
  for (const char* part :
       {"--headless <port> <trace> <devdir>/", "--check-adapter <port>",
        "Exit statuses of --headless: 0 learned", "10 cannot judge",
        "6 start-up error (any:", "or no answer\ncould be read", "cannot write: 74",
        "11 stopped before\nan outcome", "11 stopped before a verdict"}) {
    EXPECT_NE(usage.find(part), std::string_view::npos) << part;
  }
}

}  // namespace
}  // namespace offaccel
