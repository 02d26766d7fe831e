#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/PortFailure.h"

namespace offaccel {

struct TControlBlock;

// The texts the module shows of the link and of the learning's outcome, in
// UTF-8. Outcome texts may hold "\r\n" line breaks.

// The phase line; empty for a code without a text (the display keeps the
// previous one).
std::optional<std::string> PhaseText(uint8_t phase, int32_t exchangeDone, int32_t exchangeMs,
                                     std::string_view portName);

struct TOutcomeText {
  std::string Text;
  bool Success = false;  // green; otherwise red
};

// What a finished run left in the control block that its outcome tells.
struct TOutcomeFacts {
  uint8_t progress = 0;      // the steps the ECU confirmed
  int32_t linkStatus = 0;    // why nothing was confirmed
  uint8_t negativeCode = 0;  // the first refusal's response code, 0 for none
  int32_t foreignRate = 0;   // with lsForeignRate: the rate the adapter makes
  int32_t ecuRate = 0;       // and the ECU's
  // A stop ended the run before any attempt had an outcome.
  bool stoppedBeforeOutcome = false;
  // The system's code of the port's failure in the last attempt, 0 for none,
  // and whether the open or a call on the open port failed.
  int32_t osError = 0;
  PortCall portCall = PortCall::Open;
  bool traceOn = false;  // the trace is written: it holds the system's text
};
// `stopped`: the run was ended by a stop rather than by its own end.
TOutcomeFacts OutcomeFactsOf(const TControlBlock& ctl, bool stopped = false);

// The outcome of a finished run by the steps the ECU confirmed (and what it
// refused), and by the link finding when it confirmed nothing; empty for a
// value without a text. Each text fits the window's two lines.
std::optional<TOutcomeText> OutcomeText(const TOutcomeFacts& facts);

// The text with every CR LF (and a lone CR) as a single LF, for display.
std::string WithLineFeeds(std::string_view text);

}  // namespace offaccel
