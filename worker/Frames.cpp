/*
 * Builds the tester's request frames and supplies the checksum and hex text used for sent and
 * received bytes alike. The protocol flags choose a header form, then BuildFrame lays out header,
 * data and checksum. Positions count from 1 and ranges include both ends.
 */
#include "worker/Frames.h"

#include "worker/TControlBlock.h"

namespace offaccel {

uint8_t CheckSum(const TBuffer& buf, int32_t from, int32_t to) {
  uint32_t sum = 0;
  for (int32_t pos = from; pos <= to; ++pos) sum += buf[pos];
  return static_cast<uint8_t>(sum);
}

std::string HexDump(const TBuffer& buf, int32_t from, int32_t to) {
  if (from > to) return "No Data";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(static_cast<std::size_t>(to - from + 1) * 3);
  for (int32_t pos = from; pos <= to; ++pos) {
    const uint8_t b = buf[pos];
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
    text += ' ';
  }
  return text;
}

THeaderForm WakeUpHeaderForm(uint8_t protoFlags) {
  return (protoFlags & pfAddress) ? THeaderForm::Address : THeaderForm::Iso9141;
}

THeaderForm ScriptHeaderForm(uint8_t protoFlags) {
  // pfNoAddress counts only together with pfAddress.
  if (!(protoFlags & pfAddress)) return THeaderForm::Iso9141;
  return (protoFlags & pfNoAddress) ? THeaderForm::NoAddress : THeaderForm::Address;
}

int32_t BuildFrame(TBuffer& tx, THeaderForm form, bool functional, uint8_t target, uint8_t tester,
                   std::span<const uint8_t> data) {
  // A frame carries 1..255 data bytes; the length byte has room for no more.
  const auto len = static_cast<uint8_t>(data.size());
  const bool longForm = len >= 64;  // the format byte's six length bits hold at most 63
  int32_t pos = 1;
  switch (form) {
    case THeaderForm::Iso9141:
      tx[pos++] = 0x68;
      tx[pos++] = 0x6A;
      tx[pos++] = tester;
      break;
    case THeaderForm::Address: {
      const uint8_t base = functional ? 0xC0 : 0x80;
      // Three data bytes with `functional` set give 0xC3; 64 give a bare 0xC0, and 0x40 follows
      // the source as length byte.
      tx[pos++] = static_cast<uint8_t>(longForm ? base : base + len);
      tx[pos++] = target;
      tx[pos++] = tester;
      if (longForm) tx[pos++] = len;
      break;
    }
    case THeaderForm::NoAddress:
      tx[pos++] = longForm ? 0x00 : len;
      if (longForm) tx[pos++] = len;
      break;
  }
  for (std::size_t i = 0; i < len; ++i) tx[pos++] = data[i];
  // `pos` now stands at the checksum's place, which is also the frame length. In the ISO 9141
  // form, 68 6A F1 3E sum to 0x201, so 01 goes to position 5.
  tx[pos] = CheckSum(tx, 1, pos - 1);
  return pos;
}

}  // namespace offaccel
