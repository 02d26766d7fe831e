/*
 * Encodes the four corrections as little-endian bytes and judges the file a run left against them.
 * The check goes from size to the untouched records to the range of the learned ones, so the first
 * failure names its cause.
 */
#include "support/DevSetBytes.h"

namespace offaccel::test {

namespace {

void AppendLittleEndian(std::string& bytes, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  // The lowest byte goes first: 1 becomes 01 00 00 00 and -1 becomes FF FF FF FF.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(bits >> shift));
}

// The caller makes sure that four bytes exist from `at` on.
int32_t LittleEndianAt(std::string_view bytes, std::size_t at) {
  uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i)
    bits |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return static_cast<int32_t>(bits);
}

}  // namespace

std::string DevSetBytes(const TDevSet& corrections) {
  std::string bytes;
  for (const int32_t record :
       {corrections.TiniLAdj, corrections.TiniHAdj, corrections.RtoAdj, corrections.P4Adj})
    AppendLittleEndian(bytes, record);
  return bytes;
}

testing::AssertionResult DevSetRecalibrated(std::string_view file, const TDevSet& before,
                                            int32_t lowest, int32_t highest) {
  if (file.size() != 16)
    return testing::AssertionFailure() << "dev.set holds " << file.size() << " bytes, not 16";
  const std::string expected = DevSetBytes(before);
  // Bytes 8 to 15 hold RtoAdj and P4Adj, compared as raw bytes; the size check above must come
  // first.
  if (file.substr(8) != std::string_view(expected).substr(8))
    return testing::AssertionFailure() << "RtoAdj and P4Adj changed: " << LittleEndianAt(file, 8)
                                       << " and " << LittleEndianAt(file, 12) << " instead of "
                                       << before.RtoAdj << " and " << before.P4Adj;
  const int32_t low = LittleEndianAt(file, 0), high = LittleEndianAt(file, 4);
  for (const int32_t adj : {low, high}) {
    // Both bounds are inclusive.
    if (adj < lowest || adj > highest)
      return testing::AssertionFailure()
             << "implausible pulse corrections " << low << " / " << high << " (expected within "
             << lowest << ".." << highest << ")";
  }
  return testing::AssertionSuccess();
}

}  // namespace offaccel::test
