// The adapter check on the virtual clock against the simulated chips: what
// it says of each, and its exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ErrorText.h"
#include "shell/core/AdapterCheck.h"
#include "sim/NamedScenarios.h"
#include "sim/VirtualClock.h"
#include "support/RowName.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

struct CheckRow {
  const char* name;
  const char* port;
  int exitStatus;
  std::vector<std::string> lines;  // each stands in the report
};
class AdapterCheckOnSim : public testing::TestWithParam<CheckRow> {};

TEST_P(AdapterCheckOnSim, JudgesTheCable) {
  const CheckRow& row = GetParam();
  VirtualClock clock;
  const std::unique_ptr<SerialLine> line = MakeNamedSimLine(row.port, clock);
  std::ostringstream out;
  EXPECT_EQ(RunAdapterCheck(row.port, *line, clock, out), row.exitStatus) << out.str();
  for (const std::string& expected : row.lines) {
    EXPECT_NE(out.str().find(expected + "\n"), std::string::npos) << expected << "\n" << out.str();
  }
  EXPECT_FALSE(line->IsOpen());
  EXPECT_LT(clock.Now(), std::chrono::seconds(10));  // well under a minute
}

INSTANTIATE_TEST_SUITE_P(
    Chips, AdapterCheckOnSim,
    testing::Values(
        CheckRow{"Ftdi",
                 "SIM",
                 0,
                 {"Port SIM: OK: opened",
                  "Adapter: simulated ftdi_sio 0403:6001 FTDI FT232R USB UART latency 1ms",
                  "10400 bit/s: OK: reads back 10400", "360 bit/s: OK: reads back 360",
                  "Echo: OK: the test pattern came back exactly", "Echo delay: OK: 2 ms",
                  "Break: OK: set 0 ms, clear 0 ms, low 25 ms, byte back 0",
                  "Fast initialisation: yes, by break", "5-baud initialisation: yes"}},
        CheckRow{"Ch340",
                 "SIM:ch340",
                 0,
                 {"Break: FAIL: set 0 ms, clear 171 ms, low 196 ms, byte back 0",
                  "  the chip cannot time a 25 ms break (it fakes or delays it)",
                  "Fast initialisation: yes, at 360 bit/s", "5-baud initialisation: no"}},
        CheckRow{"Cp210x",
                 "SIM:cp210x",
                 9,
                 {"10400 bit/s: FAIL: reads back 14400", "360 bit/s: FAIL: reads back 600",
                  "Fast initialisation: no", "5-baud initialisation: no"}},
        CheckRow{"Ftdi16",
                 "SIM:ftdi16",
                 0,
                 {"Echo delay: SLOW: 11 ms", "Fast initialisation: yes, by break"}},
        CheckRow{"Elm327",
                 "SIM:elm327",
                 9,
                 {"Echo: FAIL: no echo", "Command adapter: ELM327 v1.5 at 38400 bit/s",
                  "Fast initialisation: no", "5-baud initialisation: no"}},
        CheckRow{"NoAdapter",
                 "SIM:noadapter",
                 9,
                 {"Echo: FAIL: no echo",
                  "  no 12 V on the adapter (plug it into the car's diagnostic socket), or it is "
                  "not a K-Line adapter",
                  "Command adapter: none answered ATI", "Fast initialisation: no"}},
        CheckRow{"MissingPort", "SIM:nosuchchip", 5, {}},
        CheckRow{
            "OddName", "SIM:\x1B[2J", 5, {"Port SIM:\\x1B[2J: FAIL: " + SystemErrorText(ENOENT)}}),
    RowName());

}  // namespace
}  // namespace offaccel::test
