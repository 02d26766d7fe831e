/*
 * Builds up one command over many calls, then at the carriage return forms the full reply and
 * starts afresh.
 */
#include "sim/SimCommandAdapter.h"

#include <algorithm>
#include <cctype>

namespace offaccel {

std::vector<uint8_t> SimCommandAdapter::Receive(uint8_t value) {
  if (value != '\r') {
    if (command_.size() < 64) command_.push_back(static_cast<char>(value));
    return {};
  }
  // Only the comparison ignores case and spaces: "at i" counts as ATI, yet is echoed as typed.
  std::string upper;
  for (char c : command_) {
    if (c != ' ') upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  std::string reply = command_ + "\r";  // echo is on, as after a reset
  if (upper == "ATI" || upper == "ATZ") {
    reply += "ELM327 v1.5\r\r>";
  } else if (upper.starts_with("AT")) {
    reply += "OK\r\r>";
  } else {
    reply += "?\r\r>";
  }
  command_.clear();
  return {reply.begin(), reply.end()};
}

}  // namespace offaccel
