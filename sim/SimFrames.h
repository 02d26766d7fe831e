#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/SimScenario.h"

namespace offaccel {

// Header forms of a request as the ECU sees them on the line.
enum class SimRequestForm { Iso9141, Address, NoAddress };

// How far a partly received request frame is.
struct SimFrameExtent {
  enum Kind { NeedMore, Complete, EndsBySilence, Invalid };
  Kind kind = NeedMore;
  size_t length = 0;  // whole frame with checksum, when Complete
};

// Where the frame that begins at bytes[0] ends, judged from its header.
// An ISO 9141 header carries no length: that frame ends when the line falls silent.
SimFrameExtent RequestExtent(std::span<const uint8_t> bytes);

// One request frame, decoded.
struct SimRequest {
  SimRequestForm form = SimRequestForm::Address;
  bool functional = false;        // address form of the 0xC0 family
  std::optional<uint8_t> target;  // address form only
  std::optional<uint8_t> source;  // ISO 9141 and address form
  std::vector<uint8_t> data;      // service byte first, at least one byte
  bool checksumOk = false;
};

// Decodes one whole frame (header, data, checksum); empty when the bytes do
// not form a frame of any form.
std::optional<SimRequest> DecodeRequest(std::span<const uint8_t> frame);

// Sum of the bytes modulo 256.
uint8_t SimChecksum(std::span<const uint8_t> bytes);

// An answer frame of the ECU: `target` is the tester, `source` the responder.
// With `wrongChecksum` the checksum byte is off by one.
std::vector<uint8_t> EncodeAnswer(SimAnswerForm form, uint8_t target, uint8_t source,
                                  std::span<const uint8_t> data, bool wrongChecksum = false);

}  // namespace offaccel
