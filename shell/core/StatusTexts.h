#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace offaccel {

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

// The outcome of a finished run by the steps the ECU confirmed, and by the
// link finding when it confirmed nothing; empty for a value without a text.
std::optional<TOutcomeText> OutcomeText(uint8_t progress, int32_t linkStatus);

// The text with every CR LF (and a lone CR) as a single LF, for display.
std::string WithLineFeeds(std::string_view text);

}  // namespace offaccel
