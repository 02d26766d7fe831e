/*
 * Checks, against bytes worked out by hand, how request frames are built, summed and dumped, and
 * which header form the protocol flags choose. The buffer counts its positions from 1 while data()
 * counts from 0, so position n is data()[n - 1], and the helpers and comparisons translate between
 * the two. BuildFrame returns n, which is both the length of the frame and the position of its
 * checksum; the bytes before it are the header and the data.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "worker/Frames.h"
#include "worker/TControlBlock.h"

namespace offaccel {
namespace {

// n is the length BuildFrame returned; what the buffer holds behind it is no part of the frame and
// stays out of the comparison.
std::vector<uint8_t> FrameBytes(const TBuffer& tx, int32_t n) {
  return std::vector<uint8_t>(tx.data(), tx.data() + n);
}

TBuffer BufferOf(const std::vector<uint8_t>& bytes) {
  TBuffer buf;
  for (std::size_t i = 0; i < bytes.size(); ++i) buf[static_cast<int32_t>(i + 1)] = bytes[i];
  return buf;
}

TEST(Frames, CheckSumAndHexDumpOverRanges) {
  const TBuffer buf = BufferOf({0x04, 0x31, 0x04, 0xFF, 0xFF, 0x37, 0x0A, 0x00});
  // Both bounds are included. Positions 1..5 add up to 0x237, of which 0x37 is kept; position 6
  // adds another 0x37 and gives 0x6E. A range that ends one before its start is empty: sum 0, and
  // a text instead of an empty dump.
  struct Case {
    int32_t from, to;
    uint8_t sum;
    const char* dump;
  } cases[] = {
      {1, 5, 0x37, "04 31 04 FF FF "},  // the sum wraps
      {1, 6, 0x6E, "04 31 04 FF FF 37 "},
      {7, 7, 0x0A, "0A "},
      {8, 8, 0x00, "00 "},
      {3, 2, 0x00, "No Data"},
      {4096, 4095, 0x00, "No Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
    EXPECT_EQ(CheckSum(buf, c.from, c.to), c.sum);
    EXPECT_EQ(HexDump(buf, c.from, c.to), c.dump);
  }
  TBuffer full;
  for (int32_t pos = 1; pos <= TBuffer::kSize; ++pos) full[pos] = 0xAB;
  // Two digits and a space for each byte, the last one included, hence three characters per
  // position.
  EXPECT_EQ(HexDump(full, 1, TBuffer::kSize).size(), 3u * TBuffer::kSize);
  EXPECT_EQ(CheckSum(full, 1, TBuffer::kSize), static_cast<uint8_t>(0xAB * TBuffer::kSize));
}

TEST(Frames, WorkedExamples) {
  constexpr uint8_t E = 0x10, T = 0xF1;
  const std::vector<uint8_t> start = {0x31, 0x04, 0xFF, 0xFF};
  const std::vector<uint8_t> wake = {0x81};
  // The sums in the rows need their cast: 0x53 + 0xF1 is 0x144, which a brace list does not narrow
  // to the byte 0x44 by itself.
  struct Case {
    const char* name;
    THeaderForm form;
    bool functional;
    const std::vector<uint8_t>& data;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"iso 81",
       THeaderForm::Iso9141,
       false,
       wake,
       {0x68, 0x6A, T, 0x81, static_cast<uint8_t>(0x53 + T)}},
      {"iso ignores functional",
       THeaderForm::Iso9141,
       true,
       wake,
       {0x68, 0x6A, T, 0x81, static_cast<uint8_t>(0x53 + T)}},
      {"address 81", THeaderForm::Address, false, wake, {0x81, E, T, 0x81, 0x03}},
      {"functional 81", THeaderForm::Address, true, wake, {0xC1, E, T, 0x81, 0x43}},
      {"address 31 04 FF FF",
       THeaderForm::Address,
       false,
       start,
       {0x84, E, T, 0x31, 0x04, 0xFF, 0xFF, static_cast<uint8_t>(0xB7 + E + T)}},
      {"no-address 31 04 FF FF",
       THeaderForm::NoAddress,
       true,
       start,
       {0x04, 0x31, 0x04, 0xFF, 0xFF, 0x37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBuffer tx;
    const int32_t n = BuildFrame(tx, c.form, c.functional, E, T, c.data);
    EXPECT_EQ(FrameBytes(tx, n), c.frame);
  }
  // The table builds this form with functional set; here it is clear, and the bytes come out the
  // same.
  TBuffer tx;
  const int32_t n = BuildFrame(tx, THeaderForm::NoAddress, false, E, T, start);
  EXPECT_EQ(HexDump(tx, 1, n), "04 31 04 FF FF 37 ");
}

// Up to 63 data bytes the length sits in the low six bits of the first byte, 0x80 + 63 = 0xBF.
// From 64 on those bits are 0 and a length byte of its own ends the header, so the address form
// grows from 3 + 63 + 1 = 67 to 4 + 64 + 1 = 69 bytes. The ISO 9141 form carries no length: 3 + 64
// + 1 = 68.
TEST(Frames, LengthByteFromSixtyFourDataBytes) {
  struct Case {
    THeaderForm form;
    bool functional;
    std::size_t len;
    std::vector<uint8_t> header;  // header bytes apart from target and tester
    int32_t frameLength;
  } cases[] = {
      {THeaderForm::Address, false, 63, {0xBF}, 67},
      {THeaderForm::Address, false, 64, {0x80, 0x40}, 69},
      {THeaderForm::Address, true, 63, {0xFF}, 67},
      {THeaderForm::Address, true, 64, {0xC0, 0x40}, 69},
      {THeaderForm::Address, false, 255, {0x80, 0xFF}, 260},
      {THeaderForm::NoAddress, false, 63, {0x3F}, 65},
      {THeaderForm::NoAddress, false, 64, {0x00, 0x40}, 67},
      {THeaderForm::Iso9141, false, 64, {0x68, 0x6A}, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.form) << " L=" << c.len << " functional=" << c.functional);
    std::vector<uint8_t> data(c.len);
    // Neighbouring bytes differ, so data shifted by one position would not compare equal.
    std::iota(data.begin(), data.end(), uint8_t{0x31});
    TBuffer tx;
    const int32_t n = BuildFrame(tx, c.form, c.functional, 0x33, 0xF1, data);
    ASSERT_EQ(n, c.frameLength);
    std::vector<uint8_t> header;
    if (c.form == THeaderForm::Address) {
      header = {tx[1]};
      EXPECT_EQ(tx[2], 0x33);
      EXPECT_EQ(tx[3], 0xF1);
      if (c.len >= 64) header.push_back(tx[4]);
    } else {
      header = {tx[1], tx[2]};
      // Below 64 this header is one byte long, and tx[2] already holds the first data byte.
      if (c.len < 64 && c.form == THeaderForm::NoAddress) header.pop_back();
    }
    EXPECT_EQ(header, c.header);
    // Only the checksum follows the data, so this is the position of the first data byte: 67 - 63
    // = 4 in the first row.
    const int32_t dataStart = n - static_cast<int32_t>(c.len);
    EXPECT_EQ(std::vector<uint8_t>(tx.data() + dataStart - 1, tx.data() + n - 1), data);
    const uint32_t sum = std::accumulate(tx.data(), tx.data() + n - 1, 0u);
    EXPECT_EQ(tx[n], static_cast<uint8_t>(sum));
  }
}

// Without pfAddress both forms are ISO 9141, whatever else is set. With it, pfNoAddress changes
// the script's header only; the wake-up keeps its addresses. pfFunctional changes neither form.
TEST(Frames, HeaderFormBySelectionTable) {
  struct Case {
    uint8_t flags;
    THeaderForm wakeUp, script;
  } cases[] = {
      {0, THeaderForm::Iso9141, THeaderForm::Iso9141},
      {pfFunctional | pfNoAddress | pf5Baud | pfFast, THeaderForm::Iso9141, THeaderForm::Iso9141},
      {pfNoAddress, THeaderForm::Iso9141, THeaderForm::Iso9141},
      {pfAddress, THeaderForm::Address, THeaderForm::Address},
      {pfAddress | pfFunctional, THeaderForm::Address, THeaderForm::Address},
      {pfAddress | pfNoAddress, THeaderForm::Address, THeaderForm::NoAddress},
      {pfAddress | pfNoAddress | pfFunctional, THeaderForm::Address, THeaderForm::NoAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags});
    EXPECT_EQ(WakeUpHeaderForm(c.flags), c.wakeUp);
    EXPECT_EQ(ScriptHeaderForm(c.flags), c.script);
  }
}

// Only the low byte of EcuAddr reaches the target byte.
TEST(Frames, EcuAddressAboveOneByteTargetsItsLowByte) {
  TControlBlock ctl;
  ctl.EcuAddr = 0x0133;
  const uint8_t data[] = {0x81};
  TBuffer tx;
  // The cast drops the high byte, 0x0133 to 0x33, before the sum is taken: 81 + 33 + F1 + 81 is
  // 0x226, so the frame ends in 0x26.
  const int32_t n =
      BuildFrame(tx, THeaderForm::Address, false, static_cast<uint8_t>(ctl.EcuAddr), 0xF1, data);
  EXPECT_EQ(FrameBytes(tx, n), (std::vector<uint8_t>{0x81, 0x33, 0xF1, 0x81, 0x26}));
}

}  // namespace
}  // namespace offaccel
