#include "worker/CommandAdapter.h"

#include <array>
#include <string_view>

#include "platform/EscapedText.h"

namespace offaccel {

namespace {

// An ELM327's answer to ATI fits in this.
constexpr uint32_t kAtiAnswerBytes = 64;
// The whole answer within about a second, and no gap over 100 ms in it.
constexpr SerialTimeouts kAtiTimeouts{100, 15, 200, 5, 0};
// Of an answer that names no command adapter, this many bytes are shown.
constexpr uint32_t kShownBytes = 16;

}  // namespace

CommandAdapterAnswer AskCommandAdapter(SerialLine& line, int32_t restoreBaud,
                                       const std::function<bool()>& stopped) {
  CommandAdapterAnswer answer;
  const auto failed = [&answer](int err) {
    if (err != 0 && answer.failure == 0) answer.failure = err;
    return err != 0;
  };
  std::array<uint8_t, kAtiAnswerBytes> rx{};
  if (failed(line.SetTimeouts(kAtiTimeouts))) return answer;
  for (const int32_t rate : {38400, 9600}) {
    if (stopped && stopped()) return answer;
    if (line.Configure(rate) != 0) continue;  // a rate this port does not take
    static constexpr std::string_view kAti = "ATI\r";
    uint32_t written = 0;
    uint32_t got = 0;
    if (failed(line.Purge(purgeRxClear)) ||
        failed(line.Write(reinterpret_cast<const uint8_t*>(kAti.data()), kAti.size(), written)) ||
        failed(line.Read(rx.data(), kAtiAnswerBytes, got))) {
      return answer;
    }
    const std::string text(rx.begin(), rx.begin() + got);
    if (answer.bytesBack == 0 && got > 0) {
      answer.firstBytes = OutsideText(text.substr(0, kShownBytes));
    }
    answer.bytesBack += got;
    const std::size_t at = text.find("ELM327");
    if (at != std::string::npos && text.find('>') != std::string::npos) {
      // The adapter's own words.
      answer.named = OutsideText(text.substr(at, text.find('\r', at) - at) + " at " +
                                 std::to_string(rate) + " bit/s");
      break;
    }
  }
  failed(line.Configure(restoreBaud));
  return answer;
}

}  // namespace offaccel
