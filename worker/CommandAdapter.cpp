#include "worker/CommandAdapter.h"

#include <array>
#include <string_view>

#include "platform/EscapedText.h"
#include "platform/Utf8.h"

namespace offaccel {

namespace {

// An ELM327's answer to ATI fits in this.
constexpr uint32_t kAtiAnswerBytes = 64;
// The whole answer within about a second, and no gap over 100 ms in it.
constexpr SerialTimeouts kAtiTimeouts{100, 15, 200, 5, 0};

}  // namespace

std::string AskCommandAdapter(SerialLine& line, int32_t restoreBaud) {
  std::array<uint8_t, kAtiAnswerBytes> rx{};
  std::string named;
  line.SetTimeouts(kAtiTimeouts);
  for (const int32_t rate : {38400, 9600}) {
    if (line.Configure(rate) != 0) continue;
    line.Purge(purgeRxClear);
    static constexpr std::string_view kAti = "ATI\r";
    uint32_t written = 0;
    line.Write(reinterpret_cast<const uint8_t*>(kAti.data()), kAti.size(), written);
    uint32_t got = 0;
    line.Read(rx.data(), kAtiAnswerBytes, got);
    const std::string answer(rx.begin(), rx.begin() + got);
    const std::size_t at = answer.find("ELM327");
    if (at != std::string::npos && answer.find('>') != std::string::npos) {
      named =
          answer.substr(at, answer.find('\r', at) - at) + " at " + std::to_string(rate) + " bit/s";
      break;
    }
  }
  line.Configure(restoreBaud);
  return EscapedText(SanitizedUtf8(named), false);
}

}  // namespace offaccel
