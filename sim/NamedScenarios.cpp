#include "sim/NamedScenarios.h"

namespace offaccel {

// PLACEHOLDER (simulator): to be written.
bool IsSimulatedPort(std::string_view portName) {
  return portName == "SIM" || portName.starts_with("SIM:");
}
std::optional<SimScenario> NamedScenario(std::string_view) { return std::nullopt; }
std::unique_ptr<SerialLine> MakeNamedSimLine(std::string_view, Clock&) { return nullptr; }

}  // namespace offaccel
