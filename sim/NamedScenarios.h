#pragma once
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Clock.h"
#include "platform/SerialLine.h"
#include "sim/SimScenario.h"

namespace offaccel {

// True for the port names that select the simulator: "SIM" or "SIM:<name>".
bool IsSimulatedPort(std::string_view portName);

// The scenario that a simulated port name names: "SIM" (healthy),
// "SIM:strict", "SIM:noecu", "SIM:noadapter", "SIM:pending", "SIM:negative",
// "SIM:iso9141". Empty for an unknown name.
std::optional<SimScenario> NamedScenario(std::string_view portName);

// A simulated line for that port name on `clock`; an unknown scenario name
// gives a line whose open fails with ENOENT, like a port that does not exist.
std::unique_ptr<SerialLine> MakeNamedSimLine(std::string_view portName, Clock& clock);

}  // namespace offaccel
