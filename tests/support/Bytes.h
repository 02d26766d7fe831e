#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace offaccel::test {

using Bytes = std::vector<uint8_t>;

// `bytes` followed by their checksum, the sum modulo 256, as every K-Line
// frame ends. Computed here, not by the code under test.
inline Bytes WithChecksum(Bytes bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(sum);
  return bytes;
}

// The parts one after the other, as they follow each other on the line.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace offaccel::test
