// The end of the automation mode's output: what standard output could not
// hand on is said on standard error in one line, once, and only then.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/BoundedFlushBuf.h"
#include "support/RowName.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using test::PrintTo;

// What a sink does with the text handed to it.
enum class SinkTakes { Everything, Nothing, FailsForGood };

// A sink without a system behind it: it keeps what it takes, and none of
// its answers waits, so no bound is spent on the real clock.
class FakeSink : public BoundedFlushBuf {
 public:
  explicit FakeSink(SinkTakes takes) : BoundedFlushBuf(0ms, 0ms), takes_(takes) {}
  ~FakeSink() override { Drain(); }
  const std::string& Taken() const { return taken_; }

 protected:
  std::size_t HandOn(std::string_view bytes, Deadline) override {
    switch (takes_) {
      case SinkTakes::Everything:
        taken_ += bytes;
        return bytes.size();
      case SinkTakes::Nothing:
        return 0;
      case SinkTakes::FailsForGood:
        SinkFailed();
        return 0;
    }
    return 0;
  }

 private:
  SinkTakes takes_;
  std::string taken_;
};

struct FinishCase {
  const char* name;
  SinkTakes outTakes;
  int outLines;
  // Standard error once the output is finished; empty: nothing at all.
  std::string errSays;
};

class FinishOutputOf : public testing::TestWithParam<FinishCase> {};

TEST_P(FinishOutputOf, SaysWhatWasLostInOneLineOnce) {
  const FinishCase& row = GetParam();
  FakeSink out(row.outTakes), err(SinkTakes::Everything);
  std::ostream outStream(&out);
  std::string lines;
  for (int line = 1; line <= row.outLines; ++line)
    lines += "Открытие SIM " + std::to_string(line) + "\n";
  outStream << lines << std::flush;

  FinishOutput(out, err, false);

  EXPECT_EQ(err.Taken(), row.errSays);
  EXPECT_EQ(out.Taken(), row.outTakes == SinkTakes::Everything ? lines : "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FinishOutputOf,
    testing::Values(FinishCase{"AllHandedOnSaysNothing", SinkTakes::Everything, 3, ""},
                    FinishCase{"NothingToHandOnSaysNothing", SinkTakes::Nothing, 0, ""},
                    FinishCase{"OneLineNobodyRead", SinkTakes::Nothing, 1,
                               "offaccel: 1 line of output dropped: nothing read them in time.\n"},
                    FinishCase{"LinesNobodyRead", SinkTakes::Nothing, 3,
                               "offaccel: 3 lines of output dropped: nothing read them in time.\n"},
                    FinishCase{"OutputThatFailedForGood", SinkTakes::FailsForGood, 3,
                               "offaccel: write error: 3 lines of output lost.\n"}),
    test::RowName());

}  // namespace
}  // namespace offaccel
