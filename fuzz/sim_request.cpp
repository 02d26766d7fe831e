// Feeds arbitrary bytes to the simulated ECU's request decoding: the frame
// extent it finds stays within the bytes, a decoded frame has its data and
// checksum inside that extent, and every answer it would encode for the
// decoded data is a frame the tester's own form rules read back whole.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "sim/SimFrames.h"

namespace {

using namespace offaccel;

// Length of an answer frame from its header, as the tester reads it.
size_t AnswerLength(SimAnswerForm form, std::span<const uint8_t> frame) {
  switch (form) {
    case SimAnswerForm::Iso9141:
      return frame.size();  // carries no length
    case SimAnswerForm::Address: {
      const size_t l = frame[0] & 0x3F;
      return l != 0 ? 3 + l + 1 : 4 + frame[3] + 1;
    }
    case SimAnswerForm::NoAddress: {
      const size_t l = frame[0] & 0x3F;
      return l != 0 ? 1 + l + 1 : 2 + frame[1] + 1;
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const SimFrameExtent extent = RequestExtent(bytes);
  if (extent.kind != SimFrameExtent::Complete) return 0;
  if (extent.length == 0 || extent.length > bytes.size()) std::abort();

  const auto request = DecodeRequest(bytes.first(extent.length));
  if (!request || request->data.empty() || request->data.size() >= extent.length) std::abort();
  const bool sumMatches = SimChecksum(bytes.first(extent.length - 1)) == bytes[extent.length - 1];
  if (request->checksumOk != sumMatches) std::abort();

  // An answer echoing the request's data, in every form, reads back whole
  // with a good checksum (and, when asked for, a wrong one).
  if (request->data.size() > 255) return 0;
  for (SimAnswerForm form :
       {SimAnswerForm::Iso9141, SimAnswerForm::Address, SimAnswerForm::NoAddress}) {
    for (bool wrong : {false, true}) {
      const std::vector<uint8_t> answer = EncodeAnswer(form, 0xF1, 0x10, request->data, wrong);
      if (answer.size() < 2 || AnswerLength(form, answer) != answer.size()) std::abort();
      const bool good = SimChecksum(std::span(answer).first(answer.size() - 1)) == answer.back();
      if (good == wrong) std::abort();
    }
  }
  return 0;
}
