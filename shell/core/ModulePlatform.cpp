#include "shell/core/ModulePlatform.h"

#include "sim/NamedScenarios.h"

namespace offaccel {

ModulePlatform::ModulePlatform(const std::string& portName) {
  if (IsSimulatedPort(portName)) {
    line_ = MakeNamedSimLine(portName, clock_);
  } else {
    line_ = std::make_unique<SystemSerialLine>();
  }
}

TWorkerPlatform ModulePlatform::WorkerPlatform() {
  return TWorkerPlatform{clock_, *line_, priority_, fileVersion_};
}

}  // namespace offaccel
