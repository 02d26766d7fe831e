/*
 * Finds the end of request frames, decodes them and builds answer frames. RequestExtent is asked
 * after each received byte and tells the caller whether to wait, drop the bytes or decode them.
 * DecodeRequest checks a whole frame with the same header rules, so both agree on where the data
 * begins. The functions keep no state between calls.
 */
#include "sim/SimFrames.h"

namespace offaccel {

namespace {

constexpr uint8_t kModeMask = 0xC0;
constexpr uint8_t kLengthMask = 0x3F;

// Header length and data length of an address or no-address header, once
// enough bytes are there to tell; empty while more are needed.
struct HeaderShape {
  size_t headerLength;
  size_t dataLength;
};

std::optional<HeaderShape> ShapeOf(std::span<const uint8_t> bytes) {
  const uint8_t format = bytes[0];
  const bool addressed = (format & kModeMask) != 0;
  // With a format byte of 0x81 the header has 3 bytes and the data 1; with 0x80 a length byte
  // follows at index 3, and the header has 4.
  const size_t base = addressed ? 3 : 1;  // format byte, target and source
  const size_t inlineLength = format & kLengthMask;
  if (inlineLength != 0) return HeaderShape{base, inlineLength};
  if (bytes.size() < base + 1) return std::nullopt;  // length byte not yet there
  return HeaderShape{base + 1, bytes[base]};
}

}  // namespace

uint8_t SimChecksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum);
}

SimFrameExtent RequestExtent(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {SimFrameExtent::NeedMore, 0};
  // This form must be sorted out before ShapeOf, which would read the low six bits as a length.
  if ((bytes[0] & kModeMask) == 0x40) return {SimFrameExtent::EndsBySilence, 0};
  const auto shape = ShapeOf(bytes);
  if (!shape) return {SimFrameExtent::NeedMore, 0};
  if (shape->dataLength == 0) return {SimFrameExtent::Invalid, 0};  // a length byte of 0
  // The 1 is the checksum: 81 11 F1 81 04 is 3 + 1 + 1 = 5 bytes long.
  const size_t length = shape->headerLength + shape->dataLength + 1;
  if (bytes.size() < length) return {SimFrameExtent::NeedMore, length};
  return {SimFrameExtent::Complete, length};
}

std::optional<SimRequest> DecodeRequest(std::span<const uint8_t> frame) {
  if (frame.size() < 2) return std::nullopt;
  SimRequest request;
  size_t dataBegin = 0;
  const uint8_t format = frame[0];
  if ((format & kModeMask) == 0x40) {
    // 68 6A tester data checksum: needs at least one data byte.
    if (frame.size() < 5) return std::nullopt;
    request.form = SimRequestForm::Iso9141;
    // The target stays empty for this form, so the ECU makes no address check.
    request.source = frame[2];
    dataBegin = 3;
  } else {
    const auto extent = RequestExtent(frame);
    // Extra bytes after the checksum make the frame invalid too, since the last byte is taken as
    // the checksum below.
    if (extent.kind != SimFrameExtent::Complete || extent.length != frame.size()) {
      return std::nullopt;
    }
    const auto shape = ShapeOf(frame);
    dataBegin = shape->headerLength;
    if ((format & kModeMask) == 0) {
      request.form = SimRequestForm::NoAddress;
    } else {
      request.form = SimRequestForm::Address;
      request.functional = (format & kModeMask) == kModeMask;
      request.target = frame[1];
      request.source = frame[2];
    }
  }
  request.data.assign(frame.begin() + static_cast<std::ptrdiff_t>(dataBegin), frame.end() - 1);
  // A wrong checksum is only reported; the caller decides what to do with the request.
  request.checksumOk = SimChecksum(frame.first(frame.size() - 1)) == frame.back();
  return request;
}

std::vector<uint8_t> EncodeAnswer(SimAnswerForm form, uint8_t target, uint8_t source,
                                  std::span<const uint8_t> data, bool wrongChecksum) {
  std::vector<uint8_t> frame;
  const auto length = static_cast<uint8_t>(data.size());
  // Six bits hold lengths up to 63. With 64 data bytes the length bits stay 0 and a separate byte
  // 0x40 follows the header.
  const bool longFrame = data.size() > kLengthMask;
  switch (form) {
    case SimAnswerForm::Iso9141:
      frame = {0x48, 0x6B, source};
      break;
    case SimAnswerForm::Address:
      frame = {static_cast<uint8_t>(0x80 | (longFrame ? 0 : length)), target, source};
      if (longFrame) frame.push_back(length);
      break;
    case SimAnswerForm::NoAddress:
      frame = {static_cast<uint8_t>(longFrame ? 0 : length)};
      if (longFrame) frame.push_back(length);
      break;
  }
  frame.insert(frame.end(), data.begin(), data.end());
  // The sum covers header and data, so this must come after both are in place.
  frame.push_back(static_cast<uint8_t>(SimChecksum(frame) + (wrongChecksum ? 1 : 0)));
  return frame;
}

}  // namespace offaccel
