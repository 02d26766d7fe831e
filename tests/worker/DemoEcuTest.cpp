// The demo's simulated ECUs from a first run on a new car (no corrections
// learned yet): "SIM" wakes at the first pulse as the ECUs in cars do;
// "SIM:strict" holds the pulse to ISO 14230-2 and wakes once the module has
// recalibrated it from the echo.
#include <gtest/gtest.h>

#include "sim/NamedScenarios.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

struct DemoCase {
  const char* port;
  std::vector<std::string> pulses;  // the "Fast Impulse" lines, in order
  int refused;                      // "ECU не отвечает" lines
  int32_t tiniHAdj;                 // the correction "dev.set" keeps
};

TEST(DemoEcu, FirstRunFromZeroCorrections) {
  const DemoCase cases[] = {
      {"SIM", {"Fast Impulse [TiniL=25ms; TiniH=27ms]"}, 0, 0},
      // The adapter's 2 ms latency stretches the first pulse to a TWUP of
      // 52 ms; the correction learned from it brings the next one to 50 ms.
      {"SIM:strict",
       {"Fast Impulse [TiniL=25ms; TiniH=27ms]", "Fast Impulse [TiniL=25ms; TiniH=25ms]"},
       1,
       2},
  };
  for (const DemoCase& c : cases) {
    SCOPED_TRACE(c.port);
    const std::optional<SimScenario> scenario = NamedScenario(c.port);
    ASSERT_TRUE(scenario.has_value());
    WorkerRig rig(RigOptions::Learning(*scenario));
    rig.ctl.TiniLAdj = 0;
    rig.ctl.TiniHAdj = 0;

    rig.Run();

    EXPECT_EQ(rig.ctl.Progress.load(), prAll);
    EXPECT_EQ(rig.ctl.ExchangeDone.load(), 1);
    std::vector<std::string> pulses;
    for (const std::string& text : rig.Trace())
      if (text.starts_with("Fast Impulse")) pulses.push_back(text);
    EXPECT_EQ(pulses, c.pulses);
    EXPECT_EQ(rig.Count("ECU не отвечает"), c.refused);
    EXPECT_EQ(rig.Count("Fast Init OK"), 1);
    EXPECT_EQ(rig.ctl.TiniLAdj, 0);
    EXPECT_EQ(rig.ctl.TiniHAdj, c.tiniHAdj);
  }
}

}  // namespace
}  // namespace offaccel::test
