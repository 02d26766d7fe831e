#include "sim/NamedScenarios.h"

#include "sim/SimChips.h"
#include "sim/SimLine.h"

namespace offaccel {

namespace {

constexpr std::string_view kPlainName = "SIM";
constexpr std::string_view kPrefix = "SIM:";

// The learning requests: start, stop and results of the local routine.
constexpr uint8_t kLearningServices[] = {0x31, 0x32, 0x33};

// A chip whose driver on that system is modelled.
void Fit(SimScenario& scenario, SimChip chip, SimSystem system) {
  scenario = WithChip(scenario, chip, system).value();
}

// The FTDI's latency timer as the chip comes: received bytes wait up to 16 ms.
void LeaveLatencyTimerAt16(SimScenario& scenario) {
  scenario.identity.latencyTimerMs = 16;
  scenario.receiveLatency = std::chrono::milliseconds(16);
}

// One named variation of the healthy ECU: the port "SIM:<name>" selects it.
struct NamedVariation {
  std::string_view name;
  void (*vary)(SimScenario&);
};

// Every simulated port but "SIM" itself, in the order the module names them.
constexpr NamedVariation kVariations[] = {
    // Holds the pulse to ISO 14230-2: refuses the first one that the
    // adapter's latency stretched, and wakes once the module has
    // recalibrated its pulse from the echo.
    {"strict", [](SimScenario& s) { s.fastTolerance = kIsoFastTolerance; }},
    {"noecu", [](SimScenario& s) { s.ecuPresent = false; }},
    {"noadapter", [](SimScenario& s) { s.adapterPresent = false; }},
    {"pending", [](SimScenario& s) { s.services[0x31].pendingCount = 2; }},
    {"negative",
     [](SimScenario& s) {
       for (uint8_t sid : kLearningServices) {
         s.services[sid].kind = SimServiceBehaviour::Negative;
         s.services[sid].negativeCode = 0x12;
       }
     }},
    // Refuses the learning for the conditions it runs under (ignition off,
    // engine running, pedal pressed); the stop and the results then come
    // out of sequence and are refused alike.
    {"conditions",
     [](SimScenario& s) {
       for (uint8_t sid : kLearningServices) {
         s.services[sid].kind = SimServiceBehaviour::Negative;
         s.services[sid].negativeCode = 0x22;
       }
     }},
    {"iso9141",
     [](SimScenario& s) {
       s.answerForm = SimAnswerForm::Iso9141;
       s.accept5Baud = true;
     }},
    // Cheap cables' chips in front of the same healthy ECU, with their
    // drivers on Linux unless the name says Windows.
    // A CH34x without a break register: the driver's NUL at 46 bit/s holds
    // the line low for about 196 ms whatever was asked.
    {"ch340", [](SimScenario& s) { Fit(s, SimChip::Ch340NoBreakRegister, SimSystem::Linux); }},
    // A CH34x with a break register on Windows: each break call takes 6 ms.
    {"ch340-win", [](SimScenario& s) { Fit(s, SimChip::Ch340, SimSystem::Windows); }},
    // A CP2102: its fixed rate table has neither 10400 nor 360 bit/s.
    {"cp210x", [](SimScenario& s) { Fit(s, SimChip::Cp2102, SimSystem::Linux); }},
    // The same on Windows, whose driver reads back the rate asked for.
    {"cp210x-win", [](SimScenario& s) { Fit(s, SimChip::Cp2102, SimSystem::Windows); }},
    // An FTDI whose latency timer was left at 16 ms: the port's low-latency
    // request brings it to 1 ms while the module runs.
    {"ftdi16", [](SimScenario& s) { LeaveLatencyTimerAt16(s); }},
    // The same on Windows, where the timer is the device's own setting: it
    // stays at 16 ms.
    {"ftdi16-win",
     [](SimScenario& s) {
       Fit(s, SimChip::Ftdi, SimSystem::Windows);
       LeaveLatencyTimerAt16(s);
     }},
    // An ELM327 v1.5 clone: a command adapter at 38400 bit/s.
    {"elm327",
     [](SimScenario& s) {
       s.identity = {
           AdapterIdentity::Kind::Simulated, "ch341", "1a86:7523", "", "ELM327 v1.5", {}, {}};
       s.commandAdapter = true;
     }},
};

}  // namespace

bool IsSimulatedPort(std::string_view portName) {
  return portName == kPlainName || portName.starts_with(kPrefix);
}

std::vector<std::string> SimulatedPortNames() {
  std::vector<std::string> names{std::string(kPlainName)};
  for (const NamedVariation& variation : kVariations) {
    names.push_back(std::string(kPrefix) + std::string(variation.name));
  }
  return names;
}

std::optional<SimScenario> NamedScenario(std::string_view portName) {
  if (!IsSimulatedPort(portName)) return std::nullopt;
  // "SIM": a healthy ECU 0x10 woken by fast initialisation, answering in the
  // address form, as lenient about the pulse as ECUs in cars are: the first
  // pulse from zero corrections wakes it, through an FTDI cable on Linux.
  // The others vary that ECU or that cable.
  SimScenario scenario;
  scenario.fastTolerance = kFieldFastTolerance;
  Fit(scenario, SimChip::Ftdi, SimSystem::Linux);
  if (portName == kPlainName) return scenario;
  const std::string_view name = portName.substr(kPrefix.size());
  for (const NamedVariation& variation : kVariations) {
    if (variation.name == name) {
      variation.vary(scenario);
      return scenario;
    }
  }
  return std::nullopt;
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
