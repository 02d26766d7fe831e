#pragma once
#include <cstdint>
#include <span>

namespace offaccel {

// What an adapter gave back for the bytes the module wrote, judged against
// them. A K-Line adapter hears its own bytes on the line and gives each back
// once, ahead of any answer.
enum class EchoFault {
  None,        // the sent bytes, or the first of them where the rest is missing
  OtherBytes,  // bytes that differ from the sent ones where both stand
  MoreBytes,   // the whole echo, and the sent bytes once more behind it
};

// `sent`: the bytes written; `back`: what was read from where their echo
// must begin, answers behind it included.
EchoFault JudgeEcho(std::span<const uint8_t> sent, std::span<const uint8_t> back);

}  // namespace offaccel
