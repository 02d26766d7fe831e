#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/AdapterIdentity.h"
#include "platform/Clock.h"
#include "platform/PriorityGrant.h"
#include "platform/SerialLine.h"
#include "platform/ThreadPriority.h"
#include "worker/PulseJudge.h"

namespace offaccel {

// The rate the ECU talks at.
inline constexpr int32_t kEcuBaud = 10400;
// The length of the test pattern whose echo is judged.
inline constexpr uint32_t kEchoPatternBytes = 5;
// How often the echo delay is measured; the worst counts.
inline constexpr int kEchoDelayRuns = 5;
// An echo later than this (beyond its bytes' own time) delays every answer.
inline constexpr std::chrono::milliseconds kLongestEchoDelay{5};

// The echo of a short test pattern at the ECU's rate.
struct EchoFacts {
  bool exact = false;        // the pattern came back as written, once
  bool nothingCame = false;  // not one byte came back
  // Bytes that came behind a whole, right echo: the adapter gives back more
  // than was sent (0 where the echo was not whole and right).
  uint32_t moreBytes = 0;
  // The latest of the exact echoes, beyond the time their bytes take on the
  // line (measured only where the pattern came back exactly).
  std::chrono::nanoseconds worstDelay{};

  bool Prompt() const { return worstDelay <= kLongestEchoDelay; }
};

// A rate as the driver reads it back and as the echo of a long pattern
// measures it: the span from the first byte's arrival to the last's holds
// count - 1 characters.
struct MeasuredRate {
  int32_t asked = 0;
  int32_t readBack = 0;
  // Empty where nothing came back whole, or where it took no time on a line.
  std::optional<int32_t> measured;
  bool noLineTime = false;  // the echo came faster than any line carries it

  // True when the rate is the asked one: measured where the echo took line
  // time, else as the driver reads it back.
  bool Holds() const;
};

// The break made and judged as a learning run makes and judges it.
struct BreakFacts {
  BreakPulse pulse;
  BreakEvidence evidence = BreakEvidence::None;
  uint8_t byteBack = 0;  // the first byte read after the break
};

// How the measuring ended.
enum class AdapterCheckEnd {
  Measured,    // every step that applies was taken
  OpenFailed,  // the port did not open (`portError`)
  PortFailed,  // a call on the open port failed (`portError`): its device is gone
  Stopped,     // a stop came before the measuring was done
};

// What the check found on the line; a step not reached stays empty.
struct AdapterFacts {
  AdapterCheckEnd end = AdapterCheckEnd::Measured;
  int portError = 0;  // the system's error where the port failed
  std::optional<AdapterIdentity> identity;
  std::optional<PriorityGrant> grant;
  std::optional<EchoFacts> echo;
  std::optional<MeasuredRate> ecuRate;    // only after an exact echo
  std::optional<MeasuredRate> pulseRate;  // the byte pulse's 360 bit/s
  std::optional<BreakFacts> breakPulse;   // only after an exact echo
  // Asked only where no right echo came: the command adapter's own name,
  // escaped and bounded; empty when none answered.
  std::optional<std::string> commandAdapter;
  // Where none named itself: how many bytes came back to the questions, and
  // the first of them escaped for one line.
  uint32_t commandAdapterBytes = 0;
  std::string commandAdapterFirstBytes;
};

// The steps as they are taken, each once its facts are in.
enum class AdapterCheckStep {
  Opened,
  Identified,
  Prioritised,
  Echoed,
  RatesMeasured,
  BreakJudged,
  CommandAdapterAsked,
};
using AdapterCheckProgress = std::function<void(AdapterCheckStep, const AdapterFacts&)>;

// Measures the cable on `portName` with no car (or the ignition off): opens
// the port as a learning run does and, inside the timing frame a learning
// run's wake-up has, measures the echo of a test pattern, its delay (the
// worst of several), the rates 10400 and 360 bit/s as the echo of a long
// pattern measures them, and the break made and judged as the learning run
// makes and judges it; where nothing echoed, asks whether a command adapter
// answers. `progress` (may be empty) learns each step as it is taken, so that
// a person sees the check go on. Once `stopRequested` returns true (asked
// between steps and while reading), the measuring ends. Whatever ends it, a
// stop, a port that fails or the last step, the port is closed with its
// settings as found.
AdapterFacts MeasureAdapter(const std::string& portName, SerialLine& line, Clock& clock,
                            ThreadPriority& priority,
                            const std::function<bool()>& stopRequested = {},
                            const AdapterCheckProgress& progress = {});

}  // namespace offaccel
