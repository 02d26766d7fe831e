#include "sim/NamedScenarios.h"

#include "sim/SimLine.h"

namespace offaccel {

namespace {

constexpr std::string_view kPrefix = "SIM:";

// The learning requests: start, stop and results of the local routine.
constexpr uint8_t kLearningServices[] = {0x31, 0x32, 0x33};

}  // namespace

bool IsSimulatedPort(std::string_view portName) {
  return portName == "SIM" || portName.starts_with(kPrefix);
}

std::optional<SimScenario> NamedScenario(std::string_view portName) {
  if (!IsSimulatedPort(portName)) return std::nullopt;
  // "SIM": a healthy ECU 0x10 woken by fast initialisation, answering in the
  // address form, as lenient about the pulse as ECUs in cars are: the first
  // pulse from zero corrections wakes it. The others vary that ECU.
  SimScenario scenario;
  scenario.fastTolerance = kFieldFastTolerance;
  if (portName == "SIM") return scenario;
  const std::string_view name = portName.substr(kPrefix.size());
  if (name == "strict") {
    // Holds the pulse to ISO 14230-2: refuses the first one that the
    // adapter's latency stretched, and wakes once the module has
    // recalibrated its pulse from the echo.
    scenario.fastTolerance = kIsoFastTolerance;
  } else if (name == "noecu") {
    scenario.ecuPresent = false;
  } else if (name == "noadapter") {
    scenario.adapterPresent = false;
  } else if (name == "pending") {
    scenario.services[0x31].pendingCount = 2;
  } else if (name == "negative") {
    for (uint8_t sid : kLearningServices) {
      scenario.services[sid].kind = SimServiceBehaviour::Negative;
      scenario.services[sid].negativeCode = 0x12;
    }
  } else if (name == "iso9141") {
    scenario.answerForm = SimAnswerForm::Iso9141;
    scenario.accept5Baud = true;
  } else {
    return std::nullopt;
  }
  return scenario;
}

std::unique_ptr<SerialLine> MakeNamedSimLine(std::string_view portName, Clock& clock) {
  std::optional<SimScenario> scenario = NamedScenario(portName);
  if (!scenario) {
    scenario.emplace();
    scenario->portExists = false;
  }
  return std::make_unique<SimLine>(clock, std::move(*scenario));
}

}  // namespace offaccel
