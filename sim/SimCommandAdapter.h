#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace offaccel {

// The command side of an ELM327 v1.5 clone: it collects characters up to a
// carriage return, echoes the command, and answers AT commands ("ATI" with
// its name, others with "OK") and anything else with "?", each answer ended
// by the ">" prompt. It makes wake-ups itself and passes no line bytes.
class SimCommandAdapter {
 public:
  // Its own rate: it understands only characters sent at this rate.
  static constexpr int32_t kBaud = 38400;

  // One character as the adapter received it; returns what it sends back.
  std::vector<uint8_t> Receive(uint8_t value);

 private:
  std::string command_;
};

}  // namespace offaccel
