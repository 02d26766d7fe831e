#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimHostClock.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"
#include "support/Bytes.h"
#include "support/FakeThreadPriority.h"
#include "support/FaultInjectingLine.h"
#include "support/NullPlatform.h"
#include "support/RecordingLine.h"
#include "support/ScratchDir.h"
#include "support/TapLine.h"
#include "worker/COMLib.h"

namespace offaccel::test {

// The port the rig gives its worker.
enum class RigPort {
  None,       // never there: every call fails (noPort)
  Recording,  // a scripted adapter that records every call (recording)
  Simulated,  // the simulated adapter and ECU (sim), named "SIM", seen through
              // a fault injector (faults) and a tap (tap)
};

// What the control block holds before the test adds its own.
enum class RigSettings {
  TracingOnly,
  // The demo device's link: 10400 bit/s, fast init, address header, ECU and
  // responder 0x10, tester 0xF1, 25/25 ms pulse, Rto 100; tracing on.
  DemoLink,
  // The demo link as a learning run has it: Rto 200, P4 10, the TiniHAdj 2 a
  // USB adapter needs and a 700 ms pause between attempts.
  LearningRun,
};

// The demo device's link: fast initialisation of ECU 0x10 at 10400 bit/s
// with the nominal pulse, the trace on.
void SetUpDemoLink(TControlBlock& ctl);

// The clock the worker runs on.
enum class RigClock {
  Virtual,  // time moves only when the worker waits (clock); the test drives it
  System,   // the real one, for a worker on a thread of its own (Resume)
};

struct RigOptions {
  RigPort port = RigPort::Recording;
  SimScenario scenario{};  // RigPort::Simulated: the adapter and ECU
  RigSettings settings = RigSettings::DemoLink;
  // A scratch host tree (DevDir, LogDir), for runs that end with their files.
  bool hostTree = false;
  // The virtual clock's millisecond counter at time 0: by default shortly
  // before it wraps.
  uint32_t startTickMs = 0xFFFFF000u;
  RigClock clock = RigClock::Virtual;
  // On the virtual clock: how late the host makes the worker's waits and
  // readings (and the simulated line's returns), seeded.
  SimHostLoad host = SimHostLoad::Quiet;
  uint64_t hostSeed = 1;

  // A learning run against the simulated adapter and ECU.
  static RigOptions Learning(SimScenario scenario = {}) {
    return {.port = RigPort::Simulated,
            .scenario = std::move(scenario),
            .settings = RigSettings::LearningRun};
  }
  // The worker's own life (Execute) with no port, in a host tree.
  static RigOptions Spine(uint32_t startTickMs = 0xFFFFF000u) {
    return {.port = RigPort::None,
            .settings = RigSettings::TracingOnly,
            .hostTree = true,
            .startTickMs = startTickMs};
  }
};

// A worker with its control block, its port and the fakes of its platform at
// hand. On the virtual clock operations run on the test thread; schedule the
// window's actions with clock.At(). Every kind of port stands by; the worker
// uses the one RigOptions::port names.
//
// The host tree, when asked for:
//   <root>/host/dev/   device directory (DevDir)
//   <root>/LOG/        trace files (LogDir)
class WorkerRig {
 public:
  explicit WorkerRig(RigOptions options = {});
  WorkerRig(const WorkerRig&) = delete;
  WorkerRig& operator=(const WorkerRig&) = delete;

  // The trace texts so far, without their time stamps.
  std::vector<std::string> Trace() const;
  // The trace of a run's first wake-up behind the notice of what priority was
  // granted, which must come first (the fake grants SCHED_FIFO 80).
  std::vector<std::string> TraceBehindGrantNotice() const;
  // How often `text` stands in the trace.
  int Count(const std::string& text) const;

  // Start pressed: the learning procedure as the worker's loop runs it.
  void Run();
  // The pauses between attempts (the timing frame's own sleeps are 300 ms).
  std::vector<uint32_t> Pauses() const;
  // Every byte the tester wrote on the simulated line.
  Bytes WrittenToSim() const;

  // The host tree (RigOptions::hostTree).
  const ScratchDir& Tree() const { return *tree_; }
  std::string DevDir() const { return tree_->File("host/dev/"); }
  std::string LogDir() const { return tree_->File("LOG/"); }
  std::string DevSetPath() const { return DevDir() + "dev.set"; }

  // The window's close: the flag first, then 0 in Command.
  void Close();
  void CloseAt(std::chrono::nanoseconds at);

  VirtualClock clock;
  // The virtual clock as the worker and the simulated line's calls see it.
  SimHostClock host;

 private:
  std::unique_ptr<Clock> systemClock_;  // RigClock::System
  std::optional<ScratchDir> tree_;

 public:
  NullSerialLine noPort;
  RecordingLine recording{&clock};
  SimLine sim;
  FaultInjectingLine faults{sim};
  TapLine tap{faults, clock};
  FakeThreadPriority priority{&clock};
  FakeFileVersion fileVersion{"3.1.4.1"};
  TControlBlock ctl;
  COMLib worker;

 private:
  SerialLine& Port(RigPort port);
  Clock& WorkerClock();
};

}  // namespace offaccel::test
