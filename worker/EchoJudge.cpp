#include "worker/EchoJudge.h"

#include <algorithm>

namespace offaccel {

EchoFault JudgeEcho(std::span<const uint8_t> sent, std::span<const uint8_t> back) {
  const std::size_t overlap = std::min(sent.size(), back.size());
  if (!std::equal(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(overlap), back.begin()))
    return EchoFault::OtherBytes;
  // An ECU's answer never repeats the request it answers: its addresses are
  // the other way round, or its service byte is the answer's.
  const std::span<const uint8_t> behind = back.subspan(overlap);
  if (!sent.empty() && behind.size() >= sent.size() &&
      std::equal(sent.begin(), sent.end(), behind.begin())) {
    return EchoFault::MoreBytes;
  }
  return EchoFault::None;
}

}  // namespace offaccel
