// Learning runs through each chip of cheap cables with its driver on Linux
// and on Windows, on a quiet host and on an ordinary user's loaded one, on
// the virtual clock: the chips that can wake the ECU do, one that cannot is
// named at once, a break that works is never left for the host's lateness,
// and no correction comes from anything but the module's own timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sim/NamedScenarios.h"
#include "sim/SimChips.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"

namespace offaccel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using test::PrintTo;

const std::string kLeftTheBreak = "следующие импульсы байтом 00 на 360 Baud";

// What a chip with its driver can do, as a mechanic would find out.
struct ChipTruth {
  bool wakes;           // the ECU can be woken and talked to through it
  bool breakWorks;      // its break makes the pulse
  int32_t tiniLAdj;     // the correction a quiet host learns through it
  std::string namedBy;  // for a chip that cannot: the trace line that says why
  // The host's lateness shows to the module (the break calls return at
  // once), so a busy host costs no attempt.
  bool lateShows = true;
};

ChipTruth Truth(SimChip chip, SimSystem system) {
  switch (chip) {
    case SimChip::Ftdi:
      return {true, true, 0, {}};
    case SimChip::Ch340:
      // On Windows each break call takes 6 ms: the low phase comes out 6 ms
      // long, and the correction makes up for it. How late the busy host
      // returns from such a call the module cannot see.
      return {true, true, system == SimSystem::Windows ? 6 : 0, {}, system == SimSystem::Linux};
    case SimChip::Ch340NoBreakRegister:
      return {true, false, 0, {}};
    case SimChip::Uart16550:
      // 10473 bit/s is within what the ECU's receiver takes for 10400.
      return {true, true, 0, {}};
    case SimChip::Cp2102:
      return {false, true, 0,
              system == SimSystem::Linux
                  ? "Baud=14400 вместо 10400 блока управления: этот адаптер не может работать "
                    "на его скорости"
                  : "Адаптер: микросхема CP210x может работать на 14400 Baud, когда задано и "
                    "прочитано 10400; offaccel --check-adapter измеряет скорость"};
  }
  return {};
}

struct CableRow {
  std::string name;
  SimChip chip;
  SimSystem system;
  SimHostLoad host;
};

std::vector<CableRow> EveryCable() {
  std::vector<CableRow> rows;
  for (const SimChip chip : {SimChip::Ftdi, SimChip::Ch340, SimChip::Ch340NoBreakRegister,
                             SimChip::Cp2102, SimChip::Uart16550}) {
    for (const SimSystem system : {SimSystem::Linux, SimSystem::Windows}) {
      if (!WithChip(SimScenario{}, chip, system)) continue;
      for (const SimHostLoad host : {SimHostLoad::Quiet, SimHostLoad::LoadedUser}) {
        rows.push_back({std::string(SimChipName(chip)) +
                            (system == SimSystem::Linux ? " on Linux" : " on Windows") +
                            (host == SimHostLoad::Quiet ? ", quiet host" : ", loaded host"),
                        chip, system, host});
      }
    }
  }
  return rows;
}

class CableOnDriver : public testing::TestWithParam<CableRow> {};

TEST_P(CableOnDriver, LearnsOrIsNamedWithItsOwnCorrectionsOnly) {
  const CableRow& row = GetParam();
  const ChipTruth truth = Truth(row.chip, row.system);
  const bool loaded = row.host == SimHostLoad::LoadedUser;
  // A loaded host is late differently every run: several runs, each seeded.
  // There the ECU lets the first two pulses pass, so that more pulses bring
  // only the echo, each of which could be misread as the chip's doing.
  for (uint64_t seed = 1; seed <= (loaded ? 12u : 1u); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SimScenario scenario = WithChip(NamedScenario("SIM").value(), row.chip, row.system).value();
    if (loaded) scenario.silentWakeUps = 2;
    RigOptions options = RigOptions::Learning(scenario);
    options.host = row.host;
    options.hostSeed = seed;
    WorkerRig rig(options);
    rig.Run();
    const std::vector<std::string> trace = rig.Trace();
    const auto has = [&trace](const std::string& part) {
      return std::any_of(trace.begin(), trace.end(), [&part](const std::string& line) {
        return line.find(part) != std::string::npos;
      });
    };

    if (truth.wakes) {
      // Loaded, the ECU lets two pulses pass: the third attempt's is the
      // first it takes, and the pulses the host made late are made again;
      // one attempt more where the host made all five of an attempt late.
      EXPECT_EQ(rig.ctl.Progress, prAll) << testing::PrintToString(trace);
      if (!loaded || truth.lateShows) {
        EXPECT_LE(rig.Count("Close SIM"), loaded ? 4 : 2) << testing::PrintToString(trace);
      }
    }
    if (!truth.wakes) {
      // Named before the second attempt opens the port.
      const auto named = std::find(trace.begin(), trace.end(), truth.namedBy);
      ASSERT_NE(named, trace.end()) << testing::PrintToString(trace);
      const auto firstOpen = std::find_if(trace.begin(), trace.end(), [](const std::string& l) {
        return l.starts_with("Open SIM ");
      });
      const auto secondOpen = std::find_if(firstOpen + 1, trace.end(), [](const std::string& l) {
        return l.starts_with("Open SIM ");
      });
      EXPECT_LT(named, secondOpen);
      EXPECT_EQ(rig.ctl.Progress, 0);
    }
    if (truth.breakWorks) {
      EXPECT_FALSE(has(kLeftTheBreak)) << testing::PrintToString(trace);
      EXPECT_FALSE(has("Fast Impulse 00"));
      // A correction the module's own timing taught: never more than a
      // pulse's whole low time, never below zero.
      EXPECT_GE(rig.ctl.TiniLAdj, 0);
      EXPECT_LE(rig.ctl.TiniLAdj, 25);
      // The host's lateness teaches nothing where the module sees it.
      if (!loaded || truth.lateShows) {
        EXPECT_EQ(rig.ctl.TiniLAdj, truth.tiniLAdj);
      }
    } else {
      // The chip's break is left once, for the byte, for the whole run.
      EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                              [](const std::string& l) {
                                return l.find(kLeftTheBreak) != std::string::npos;
                              }),
                1);
      EXPECT_EQ(rig.ctl.Progress, prAll);
      EXPECT_EQ(rig.ctl.TiniLAdj, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, CableOnDriver, testing::ValuesIn(EveryCable()), RowName());

struct DrainRow {
  const char* name;
  SimDrain drain;
};
class BytePulseOnDrain : public testing::TestWithParam<DrainRow> {};

// However early or late the driver's Drain would return, the byte pulse's
// rate goes back only after the byte's own time from the write (ten bits at
// 360 bit/s, 27.8 ms), and before the request is due: the ECU answers it.
TEST_P(BytePulseOnDrain, RestoresTheRateAfterTheByteTime) {
  SimScenario scenario =
      WithChip(NamedScenario("SIM").value(), SimChip::Ch340NoBreakRegister, SimSystem::Linux)
          .value();
  scenario.driver.drain = GetParam().drain;
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.Run();

  EXPECT_EQ(rig.ctl.Progress, prAll);
  EXPECT_EQ(rig.Count("Close SIM"), 2);
  EXPECT_EQ(rig.Count("Fast Impulse [TiniL=25ms; TiniH=25ms]"), 1);
  const auto& written = rig.sim.Written();
  const auto zero = std::find_if(written.begin(), written.end(),
                                 [](const SimTimedByte& b) { return b.value == 0x00; });
  ASSERT_NE(zero, written.end());
  ASSERT_NE(zero + 1, written.end());
  // The first rate change after the write puts the ECU's rate back (10400
  // asked, 10416.67 made).
  const auto& rates = rig.sim.RateChanges();
  const auto back = std::find_if(rates.begin(), rates.end(), [&](const auto& change) {
    return change.first > zero->at - milliseconds(2);
  });
  ASSERT_NE(back, rates.end());
  EXPECT_NEAR(back->second, 10400, 20);
  // The write call came 2 ms before the byte's start bit.
  const nanoseconds writeCall = zero->at - milliseconds(2);
  EXPECT_GE(back->first - writeCall, nanoseconds(10 * 1'000'000'000LL / 360));
  EXPECT_LT(back->first, (zero + 1)->at);
  // Low for nine bits, then the request 50 ms after the byte's start bit.
  EXPECT_EQ((zero + 1)->at - zero->at, milliseconds(50));
}

INSTANTIATE_TEST_SUITE_P(Drivers, BytePulseOnDrain,
                         testing::Values(DrainRow{"AtOnce", SimDrain::AtOnce},
                                         DrainRow{"HandedToChip", SimDrain::HandedToChip},
                                         DrainRow{"PolledTransmitter", SimDrain::PolledTransmitter},
                                         DrainRow{"LineFree", SimDrain::LineFree}),
                         RowName());

// A learning run through the plain simulated cable, its host loaded as an
// ordinary user's, late by the draws of `seed`.
RigOptions PlainCableOnALoadedHost(uint64_t seed) {
  RigOptions options = RigOptions::Learning(NamedScenario("SIM").value());
  options.host = SimHostLoad::LoadedUser;
  options.hostSeed = seed;
  return options;
}

// On a loaded host the line itself shows what the module does with a pulse
// the host made late: no request behind it, the line resting 300 ms before
// the next, and every pulse that has a request behind it within the ECU's
// 1 ms of the times asked.
TEST(CablesOnDrivers, APulseTheHostMadeLateIsMadeAgainNotSent) {
  using namespace std::chrono_literals;
  int madeAgain = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    WorkerRig rig(PlainCableOnALoadedHost(seed));
    rig.Run();
    ASSERT_EQ(rig.ctl.Progress, prAll);
    for (const std::string& line : rig.Trace()) {
      if (line.find("импульс повторяется") != std::string::npos) {
        ++madeAgain;
        EXPECT_TRUE(line.starts_with("Fast Impulse [TiniL=")) << line;
      }
    }

    // Each pulse: its fall, its rise, and the first byte written after it.
    const std::vector<SimLineChange>& edges = rig.sim.LineChanges();
    const auto& written = rig.sim.Written();
    int unsent = 0;  // pulses in a row made again
    for (std::size_t k = 0; k + 1 < edges.size(); k += 2) {
      ASSERT_TRUE(edges[k].low && !edges[k + 1].low);
      const auto fall = edges[k].at;
      const auto next = k + 2 < edges.size() ? edges[k + 2].at : std::chrono::nanoseconds::max();
      const auto request = std::find_if(written.begin(), written.end(), [&](const auto& b) {
        return b.at > edges[k + 1].at && b.at < next;
      });
      if (request == written.end()) {
        // Not sent: the line rests before the next pulse.
        if (next != std::chrono::nanoseconds::max()) {
          EXPECT_GE(next - edges[k + 1].at, 300ms);
        }
        ++unsent;
        continue;
      }
      // The fifth pulse of a wake-up goes out as it comes.
      const bool fifth = unsent == 4;
      unsent = 0;
      if (fifth) continue;
      const auto low = edges[k + 1].at - fall;
      EXPECT_GE(low, 24ms);
      EXPECT_LE(low, 26ms);
    }
  }
  // The load makes some pulses late in these runs, so the rule was used.
  EXPECT_GT(madeAgain, 0);
}

// A stop while the host makes pulses late: the pulse under way ends the
// wake-up, none is made again, and the run ends as a stopped one does.
TEST(CablesOnDrivers, AStopEndsTheMakingOfPulsesAgain) {
  using namespace std::chrono_literals;
  int stoppedWhileLate = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    WorkerRig rig(PlainCableOnALoadedHost(seed));
    // The first pulse is under way then, from the timing frame's 350 ms on.
    rig.CloseAt(380ms);
    rig.Run();
    const std::vector<SimLineChange>& edges = rig.sim.LineChanges();
    EXPECT_EQ(edges.size(), 2u) << testing::PrintToString(rig.Trace());
    EXPECT_EQ(rig.Count("Close SIM"), 1);
    stoppedWhileLate += rig.Count("Fast Impulse [TiniL=25ms; TiniH=25ms]") == 0 ? 1 : 0;
  }
  // Some of these first pulses came late, so a pulse would have been made again.
  EXPECT_GT(stoppedWhileLate, 0);
}

// An adapter that gives no byte for a break and whose break never reaches
// the line: the first pulse brings neither, the next is a byte, which the
// ECU answers.
TEST(CablesOnDrivers, ABreakThatNeverReachesTheLineIsLeftAfterOneAttempt) {
  SimScenario scenario = NamedScenario("SIM").value();
  scenario.pulseBytes = 0;
  scenario.driver.breakReachesLine = false;
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.Run();
  EXPECT_EQ(rig.ctl.Progress, prAll);
  EXPECT_EQ(rig.Count("Close SIM"), 2);
  EXPECT_EQ(rig.Count("Break TiniL=25ms, задано 25ms: байт импульса не вернулся, а блок управления "
                      "не ответил; следующие импульсы байтом 00 на 360 Baud"),
            1);
}

// The same adapter without an ECU: byte pulses bring no answer either, so
// the break makes the remaining pulses; it is not left again.
TEST(CablesOnDrivers, WhereBytesBringNoAnswerEitherTheBreakComesBack) {
  SimScenario scenario = NamedScenario("SIM:noecu").value();
  scenario.pulseBytes = 0;
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.RetryPause = 0;
  rig.Run();
  EXPECT_EQ(rig.Count("Close SIM"), 10);
  EXPECT_EQ(rig.Count("Fast Impulse 00 на 360 Baud"), 1);
  EXPECT_EQ(rig.Count("Fast Impulse 00 на 360 Baud: ответа нет, следующие импульсы через break"),
            1);
  EXPECT_EQ(rig.ctl.LinkStatus, lsNoEcu);
}

// A faked break where 360 bit/s does not read back (a chip whose driver
// reports the 600 its divisor makes): no pulse can wake the ECU, the run
// ends with that finding, and the 239 ms become no correction.
TEST(CablesOnDrivers, AStretchedBreakIsNoCorrection) {
  SimScenario scenario =
      WithChip(NamedScenario("SIM").value(), SimChip::Ch340NoBreakRegister, SimSystem::Linux)
          .value();
  scenario.rateTable = {{360, 600}};
  scenario.driver.readsBackAsked = false;
  WorkerRig rig(RigOptions::Learning(scenario));
  rig.ctl.RetryPause = 0;
  rig.Run();
  EXPECT_EQ(rig.ctl.Progress, 0);
  EXPECT_EQ(rig.Count("Break TiniL=239ms, задано 25ms: снятие break длилось 214 мс, а 360 Baud "
                      "читается как 600"),
            1);
  EXPECT_EQ(rig.ctl.LinkStatus, lsNoFastInit);
  EXPECT_EQ(rig.ctl.TiniLAdj, 0);
  EXPECT_EQ(rig.ctl.TiniHAdj, 2);
}

}  // namespace
}  // namespace offaccel::test
