/*
 * Chooses the serial line once, from the port name, and lends it to the worker with the clock,
 * priority and file version objects.
 */
#include "shell/core/ModulePlatform.h"

#include "platform/ErrorText.h"
#include "platform/RefusedSerialLine.h"
#include "platform/Utf8.h"
#include "sim/NamedScenarios.h"

namespace offaccel {

ModulePlatform::ModulePlatform(const std::string& portName) {
  if (Utf8CodePointCount(portName) > str255::kMax) {
    // Cut to 255 characters it could name another device: nothing is opened.
    line_ = std::make_unique<RefusedSerialLine>(NameTooLongError());
  } else if (IsSimulatedPort(portName)) {
    // The simulator runs on clock_, which is declared before line_ and so outlives it.
    line_ = MakeNamedSimLine(portName, clock_);
  } else {
    line_ = std::make_unique<SystemSerialLine>();
  }
}

TWorkerPlatform ModulePlatform::WorkerPlatform() {
  return TWorkerPlatform{clock_, *line_, priority_, fileVersion_};
}

}  // namespace offaccel
