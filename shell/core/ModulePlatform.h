#pragma once
#include <memory>
#include <string>

#include "platform/SystemPlatform.h"
#include "worker/COMLib.h"

namespace offaccel {

// What the worker reaches the system through in the module: the monotonic
// clock, the adapter's serial port (or the simulated adapter and ECU for the
// port names "SIM" and "SIM:<scenario>", running on the same clock), thread
// scheduling and the host program's version resource.
class ModulePlatform {
 public:
  // `portName` as the host gave it, not cut: a name longer than the control
  // block holds gets a port that never opens.
  explicit ModulePlatform(const std::string& portName);
  ModulePlatform(const ModulePlatform&) = delete;
  ModulePlatform& operator=(const ModulePlatform&) = delete;

  TWorkerPlatform WorkerPlatform();

 private:
  SystemClock clock_;
  std::unique_ptr<SerialLine> line_;
  SystemThreadPriority priority_;
  SystemFileVersion fileVersion_;
};

}  // namespace offaccel
