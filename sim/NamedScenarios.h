#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialLine.h"
#include "sim/SimScenario.h"

namespace offaccel {

// True for the port names that select the simulator: "SIM" or "SIM:<name>".
bool IsSimulatedPort(std::string_view portName);

// Every simulated port name, "SIM" (the healthy ECU) first: the one list the
// module and its users take the names from.
std::vector<std::string> SimulatedPortNames();

// The scenario that a simulated port name names. Empty for an unknown name.
std::optional<SimScenario> NamedScenario(std::string_view portName);

// A simulated line for that port name on `clock`; an unknown scenario name
// gives a line whose open fails with ENOENT, like a port that does not exist.
std::unique_ptr<SerialLine> MakeNamedSimLine(std::string_view portName, Clock& clock);

}  // namespace offaccel
