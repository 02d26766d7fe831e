// How learning runs fare through each simulated cable: every chip with its
// driver on Linux and on Windows, on a quiet host and on an ordinary user's
// loaded one (waits and readings late as measured: median 0.1 ms, p99 12 ms),
// many seeded runs each on the virtual clock. For each it prints in how many
// runs the ECU's answer came at the first attempt, within two and within the
// run's ten, how many runs left the break for byte pulses, and the range of
// the low-time correction stored. Then, for each way a driver's Drain can
// behave, how long after the write of the 0x00 byte the byte pulse puts the
// rate back (the byte itself takes 27.8 ms at 360 bit/s).
//
//   bench_cables [--runs N]   N runs per row (default 200)
//
// The figures are the simulator's: what real drivers and a real host do is
// only as close to them as the simulator's model of both.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/NamedScenarios.h"
#include "sim/SimChips.h"
#include "sim/SimHostClock.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"
#include "worker/COMLib.h"

namespace offaccel {
namespace {

class GrantedPriority : public ThreadPriority {
 public:
  PriorityGrant RaiseTimeCritical(const std::function<bool()>&) override {
    return {PriorityLevel::kNormal, {}};
  }
  void RestoreNormal() override {}
  void BeginFineTimer() override {}
  void EndFineTimer() override {}
};

class NoVersion : public FileVersion {
 public:
  std::string FileVersionText(const std::string&) override { return {}; }
};

struct RunOutcome {
  int attempts = 0;
  bool learned = false;
  bool leftBreak = false;
  int32_t tiniLAdj = 0;
  std::chrono::nanoseconds restoreAfterWrite{-1};  // the first byte pulse's
};

// One learning run as the module makes it, with the demo device's link.
RunOutcome Learn(const SimScenario& scenario, SimHostLoad load, uint64_t seed) {
  VirtualClock clock;
  SimHostClock host(clock, load, seed);
  SimLine line(host, scenario);
  GrantedPriority priority;
  NoVersion version;
  TControlBlock ctl;
  ctl.TraceOn = 1;
  ctl.Baud = 10400;
  ctl.Rto = 200;
  ctl.P4 = 10;
  ctl.TiniL = 25;
  ctl.TiniH = 25;
  ctl.TiniHAdj = 2;
  ctl.EcuAddr = 0x10;
  ctl.RespAddr = 0x10;
  ctl.TesterAddr = 0xF1;
  ctl.ProtoFlags = pfAddress | pfFast;
  ctl.RetryPause = 7;
  ctl.PortName = "SIM";
  COMLib worker(TWorkerPlatform{host, line, priority, version});
  worker.Ctl = &ctl;
  ctl.SetCommandBits(static_cast<int16_t>(cmdAlive | cmdRun));
  worker.RunLearning();

  RunOutcome outcome;
  for (const std::string& text : worker.LogLines) {
    if (text.find("Close SIM") != std::string::npos) ++outcome.attempts;
    if (text.find("следующие импульсы байтом 00") != std::string::npos) outcome.leftBreak = true;
  }
  outcome.learned = ctl.Progress == prAll;
  outcome.tiniLAdj = ctl.TiniLAdj;
  const auto& written = line.Written();
  const auto zero = std::find_if(written.begin(), written.end(),
                                 [](const SimTimedByte& b) { return b.value == 0x00; });
  if (zero != written.end()) {
    for (const auto& [at, baud] : line.RateChanges()) {
      if (at > zero->at - scenario.txLatency && baud != 360) {
        outcome.restoreAfterWrite = at - (zero->at - scenario.txLatency);
        break;
      }
    }
  }
  return outcome;
}

void Row(const std::string& name, const SimScenario& scenario, SimHostLoad load, int runs) {
  int first = 0, two = 0, ten = 0, left = 0;
  int32_t low = INT32_MAX, high = INT32_MIN;
  for (int seed = 1; seed <= runs; ++seed) {
    const RunOutcome o = Learn(scenario, load, static_cast<uint64_t>(seed));
    first += o.learned && o.attempts == 1;
    two += o.learned && o.attempts <= 2;
    ten += o.learned;
    left += o.leftBreak;
    low = std::min(low, o.tiniLAdj);
    high = std::max(high, o.tiniLAdj);
  }
  std::printf("%-44s %-6s %5.1f %5.1f %5.1f %6.1f   %d..%d\n", name.c_str(),
              load == SimHostLoad::Quiet ? "quiet" : "loaded", 100.0 * first / runs,
              100.0 * two / runs, 100.0 * ten / runs, 100.0 * left / runs, low, high);
}

}  // namespace
}  // namespace offaccel

int main(int argc, char** argv) {
  using namespace offaccel;
  int runs = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
  }
  runs = std::max(1, runs);
  std::printf("%d seeded runs per row, on the virtual clock; %% of runs\n", runs);
  std::printf("%-44s %-6s %5s %5s %5s %6s   %s\n", "cable (ECU silent for the first pulses)",
              "host", "1st", "<=2", "<=10", "byte", "TiniLAdj");
  for (const SimChip chip :
       {SimChip::Ftdi, SimChip::Ch340, SimChip::Ch340NoBreakRegister, SimChip::Cp2102}) {
    for (const SimSystem system : {SimSystem::Linux, SimSystem::Windows}) {
      for (const int silent : {0, 2}) {
        std::optional<SimScenario> scenario = WithChip(NamedScenario("SIM").value(), chip, system);
        if (!scenario) continue;
        scenario->silentWakeUps = silent;
        const std::string name = std::string(SimChipName(chip)) +
                                 (system == SimSystem::Linux ? ", Linux" : ", Windows") + " (" +
                                 std::to_string(silent) + ")";
        for (const SimHostLoad load : {SimHostLoad::Quiet, SimHostLoad::LoadedUser}) {
          Row(name, *scenario, load, runs);
        }
      }
    }
  }

  std::printf("\nbyte pulse: rate restored after the write of the 0x00 (the byte takes 27.8 ms)\n");
  const std::pair<const char*, SimDrain> drains[] = {
      {"Drain returns at once (pseudo-terminal)", SimDrain::AtOnce},
      {"Drain when the chip has the bytes (ch341, Windows)", SimDrain::HandedToChip},
      {"Drain polls the transmitter (ftdi_sio)", SimDrain::PolledTransmitter},
      {"Drain when the line is free (UART)", SimDrain::LineFree}};
  for (const auto& [name, drain] : drains) {
    SimScenario scenario =
        WithChip(NamedScenario("SIM").value(), SimChip::Ch340NoBreakRegister, SimSystem::Linux)
            .value();
    scenario.driver.drain = drain;
    for (const SimHostLoad load : {SimHostLoad::Quiet, SimHostLoad::LoadedUser}) {
      std::chrono::nanoseconds least = std::chrono::hours(1), most{0};
      for (int seed = 1; seed <= runs; ++seed) {
        const RunOutcome o = Learn(scenario, load, static_cast<uint64_t>(seed));
        if (o.restoreAfterWrite.count() < 0) continue;
        least = std::min(least, o.restoreAfterWrite);
        most = std::max(most, o.restoreAfterWrite);
      }
      std::printf("%-52s %-6s %6.2f .. %6.2f ms\n", name,
                  load == SimHostLoad::Quiet ? "quiet" : "loaded", least.count() / 1e6,
                  most.count() / 1e6);
    }
  }
  return 0;
}
