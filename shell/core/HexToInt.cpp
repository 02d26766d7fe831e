#include "shell/core/HexToInt.h"

namespace offaccel {

namespace {

int32_t DigitValue(std::string_view line, std::size_t pos) {
  if (pos >= line.size()) return -1;
  const char c = line[pos];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t HexToInt(std::string_view line) {
  int32_t sum = 0;
  switch (line.size()) {
    case 0:
      return 0;
    case 1:
      sum = DigitValue(line, 0);
      break;
    case 2:
      sum = 16 * DigitValue(line, 0) + DigitValue(line, 1);
      break;
    default:
      sum = 4096 * DigitValue(line, 0) + 256 * DigitValue(line, 1) + 16 * DigitValue(line, 2) +
            DigitValue(line, 3);
      break;
  }
  // 16-bit arithmetic: the sum wraps modulo 65536 and keeps its sign, so "c1"
  // gives -15, whose low byte is 0xF1.
  return static_cast<int16_t>(static_cast<uint16_t>(sum & 0xFFFF));
}

}  // namespace offaccel
