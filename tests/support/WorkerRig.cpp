/*
 * Builds a worker with its control block, clock and port from RigOptions, then lets a test run it
 * and read back its trace, pauses and written bytes. The constructor picks the clock and port,
 * fills the control block and only then attaches it to the worker. The query methods work on
 * copies, so they can be called repeatedly.
 */
#include "support/WorkerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/SystemPlatform.h"

namespace offaccel::test {

void SetUpDemoLink(TControlBlock& ctl) {
  ctl.TraceOn = 1;
  ctl.Baud = 10400;
  ctl.Rto = 100;
  ctl.TiniL = 25;
  ctl.TiniH = 25;
  ctl.EcuAddr = 0x10;
  ctl.RespAddr = 0x10;
  ctl.TesterAddr = 0xF1;
  ctl.ProtoFlags = pfAddress | pfFast;
}

// The worker's initialiser calls WorkerClock() and Port(), which use other members. Members are
// built in declaration order, so systemClock_, host and the lines must stay declared before
// worker.
WorkerRig::WorkerRig(RigOptions options)
    : clock(options.startTickMs),
      host(clock, options.host, options.hostSeed),
      systemClock_(options.clock == RigClock::System ? std::make_unique<SystemClock>() : nullptr),
      sim(host, std::move(options.scenario)),
      worker(TWorkerPlatform{WorkerClock(), Port(options.port), priority, fileVersion}) {
  switch (options.settings) {
    case RigSettings::TracingOnly:
      ctl.TraceOn = 1;
      break;
    case RigSettings::DemoLink:
      SetUpDemoLink(ctl);
      break;
    case RigSettings::LearningRun:
      // This comes first because it writes Rto 100, which the next line raises to 200.
      SetUpDemoLink(ctl);
      ctl.Rto = 200;
      ctl.P4 = 10;
      ctl.TiniHAdj = 2;
      ctl.RetryPause = 7;
      break;
  }
  if (options.port == RigPort::Simulated) ctl.PortName = "SIM";
  if (options.hostTree) {
    tree_.emplace();
    // Writable for everyone, so a test may also run with lowered rights.
    for (const std::string& d : {tree_->File("host"), DevDir(), LogDir()}) {
      std::error_code ignored;
      std::filesystem::create_directory(d, ignored);
      std::filesystem::permissions(d, std::filesystem::perms::all, ignored);
    }
    ctl.DevDir = str255(DevDir());
    ctl.LogDir = str255(LogDir());
  }
  worker.Ctl = &ctl;
  // Read from the worker's own clock, which is not the virtual one under RigClock::System.
  worker.StartTick = WorkerClock().TickMs();
}

Clock& WorkerRig::WorkerClock() {
  if (systemClock_) return *systemClock_;
  return host;
}

SerialLine& WorkerRig::Port(RigPort port) {
  switch (port) {
    case RigPort::None:
      return noPort;
    case RigPort::Recording:
      return recording;
    case RigPort::Simulated:
      return tap;
  }
  // Reached only by a value outside the enum.
  return noPort;
}

std::vector<std::string> WorkerRig::Trace() const {
  // Each line is a 10-digit time, ": " and the text.
  constexpr std::size_t kStamp = 12;
  std::vector<std::string> texts;
  // "0000001234: text" gives "text"; a line under 12 characters is kept whole, since substr would
  // throw past its end.
  for (const std::string& line : worker.LogLines)
    texts.push_back(line.size() >= kStamp ? line.substr(kStamp) : line);
  return texts;
}

std::vector<std::string> WorkerRig::TraceBehindGrantNotice() const {
  std::vector<std::string> texts = Trace();
  // The expected notice follows the fake's setting: refused, or granted with its description.
  const std::string notice = priority.refuseRaise
                                 ? "Приоритет реального времени недоступен"
                                 : "Приоритет реального времени: " + priority.grant.how;
  if (texts.empty() || texts.front() != notice) {
    // Marks the test as failed but lets it go on, with the trace returned uncut.
    ADD_FAILURE() << "the trace does not begin with \"" << notice << "\"";
    return texts;
  }
  texts.erase(texts.begin());
  return texts;
}

int WorkerRig::Count(const std::string& text) const {
  const std::vector<std::string> trace = Trace();
  // Counts entries equal to the whole text, not ones that merely contain it.
  return static_cast<int>(std::count(trace.begin(), trace.end(), text));
}

void WorkerRig::Run() {
  // The bits are set first so that the procedure finds itself alive and running when called
  // directly.
  ctl.SetCommandBits(static_cast<int16_t>(cmdAlive | cmdRun));
  worker.RunLearning();
}

std::vector<uint32_t> WorkerRig::Pauses() const {
  std::vector<uint32_t> pauses;
  // Sleeps are told apart by length alone, so a pause of exactly 300 ms would be left out as well.
  for (uint32_t ms : clock.Sleeps())
    if (ms != 300) pauses.push_back(ms);
  return pauses;
}

Bytes WorkerRig::WrittenToSim() const {
  Bytes bytes;
  for (const SimTimedByte& b : sim.Written()) bytes.push_back(b.value);
  return bytes;
}

void WorkerRig::Close() {
  ctl.CloseRequested = true;
  // Cleared last, so whoever sees 0 in Command finds the close flag already set.
  ctl.Command.store(0);
}

void WorkerRig::CloseAt(std::chrono::nanoseconds at) {
  // The action captures this rig, which must still exist when the clock reaches that time.
  clock.At(at, [this] { Close(); });
}

}  // namespace offaccel::test
