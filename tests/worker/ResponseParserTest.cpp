#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"

namespace offaccel {
namespace {

using test::Bytes;
using test::Concat;
using test::PrintTo;
using test::RigOptions;
using test::RigSettings;
using test::WithChecksum;
using test::WorkerRig;

// A worker over a recording port with only tracing set up.
const RigOptions kTracingOnly{.settings = RigSettings::TracingOnly};

constexpr uint8_t R = 0x10;  // the expected responder

// One row of the table. Rows are filled by position, so the order of the fields is part of every
// row, and fields left out at the end take the defaults below.
struct ParseCase {
  const char* name;
  Bytes bytes;  // from position 1
  uint16_t start = 1;
  uint16_t last = 0;  // 0: the last byte given
  // The dumps the trace must show, in order. Each byte is two hex digits and a space, the last one
  // included.
  std::vector<std::string> accepted;
  uint8_t progress = 0;
  // The state after the scan comes before the state ahead of it. Both are bools, so rows with the
  // two swapped would still compile.
  bool pendingAfter = false;
  bool pendingBefore = false;
  // Wider than a byte on purpose: one row passes 0x110, whose low byte equals R, to show that the
  // whole value is compared.
  int16_t respAddr = R;
};

class ResponseParser : public testing::TestWithParam<ParseCase> {};

TEST_P(ResponseParser, AcceptsClassifiesAndTraces) {
  const ParseCase& c = GetParam();
  WorkerRig w(kTracingOnly);
  w.ctl.RespAddr = c.respAddr;
  w.worker.RequestService = 0x31;
  w.worker.ResponsePending = c.pendingBefore;
  // Bytes behind Last must never count: fill them with a good answer.
  const Bytes poison = WithChecksum({0x02, 0x73, 0x04});
  for (int32_t pos = 1; pos <= 600; ++pos)
    w.worker.RxBuf[pos] = poison[static_cast<std::size_t>(pos - 1) % poison.size()];
  for (std::size_t i = 0; i < c.bytes.size(); ++i)
    w.worker.RxBuf[static_cast<int32_t>(i + 1)] = c.bytes[i];
  const uint16_t last = c.last != 0 ? c.last : static_cast<uint16_t>(c.bytes.size());

  const bool nothing = w.worker.ParseResponses(w.worker.RxBuf, c.start, last);

  std::vector<std::string> expected;
  for (const std::string& dump : c.accepted) expected.push_back("     RxD:" + dump);
  EXPECT_EQ(w.Trace(), expected);
  EXPECT_EQ(nothing, c.accepted.empty());
  EXPECT_EQ(w.ctl.Progress.load(), c.progress);
  EXPECT_EQ(w.worker.ResponsePending, c.pendingAfter);
}

// A request as it comes back on the line: length 4, four data bytes, then the low byte of the sum.
// 04+31+04+FF+FF is 0x237, so the checksum is 37.
const Bytes kEcho = {0x04, 0x31, 0x04, 0xFF, 0xFF, 0x37};
const Bytes kIsoStart = WithChecksum({0x48, 0x6B, R, 0x71, 0x04});  // ... 38
const Bytes kIsoStop = WithChecksum({0x48, 0x6B, R, 0x72, 0x04});   // ... 39
// The low six bits of 82 give two data bytes, 71 04. With three header bytes and the checksum the
// frame takes six positions, which is how far the scan moves on even when the checksum is wrong.
const Bytes kAddrStart = WithChecksum({0x82, 0xF1, R, 0x71, 0x04});
const Bytes kAddrStop = WithChecksum({0x82, 0xF1, R, 0x72, 0x04});
const Bytes kNoAddrStart = {0x02, 0x71, 0x04, 0x77};
const Bytes kNoAddrPending = {0x03, 0x7F, 0x31, 0x78, 0x2B};

// A 48 6B frame carries no length, so a following 48 6B ends it only if the byte before equals the
// sum so far. 48+6B+10+71 gives 34, so a 34 there splits; in the row that stays whole, that byte
// is 04 and the sum before it 34, so the scan goes on to F0. With no valid end the scan stops, and
// even a good frame behind is not reached.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponseParser,
    testing::Values(
        ParseCase{"no-address answer behind the echo",
                  Concat({kEcho, kNoAddrStart}),
                  7,
                  10,
                  {"02 71 04 77 "},
                  prStartAck,
                  false,
                  true},
        ParseCase{"pending announced", kNoAddrPending, 1, 0, {"03 7F 31 78 2B "}, 0, true},
        ParseCase{"iso answers back to back",
                  Concat({kIsoStart, kIsoStop}),
                  1,
                  0,
                  {"48 6B 10 71 04 38 ", "48 6B 10 72 04 39 "},
                  prStartAck | prStopAck},
        ParseCase{"48 6B inside iso data does not split",
                  WithChecksum({0x48, 0x6B, R, 0x71, 0x04, 0x48, 0x6B, 0x05}),
                  1,
                  0,
                  {"48 6B 10 71 04 48 6B 05 F0 "},
                  prStartAck},
        ParseCase{"48 6B behind a byte equal to the sum so far splits",
                  Concat({WithChecksum({0x48, 0x6B, R, 0x71}),
                          WithChecksum({0x48, 0x6B, R, 0x73, 0x01})}),
                  1,
                  0,
                  {"48 6B 10 71 34 ", "48 6B 10 73 01 37 "},
                  prStartAck | prResultAck},
        ParseCase{"iso pair in the last two bytes",
                  Concat({kIsoStart, {0x48, 0x6B}}),
                  1,
                  0,
                  {"48 6B 10 71 04 38 "},
                  prStartAck},
        ParseCase{"iso wrong checksum ends the scan",
                  Concat({{0x48, 0x6B, R, 0x71, 0x04, 0x39}, kNoAddrStart}),
                  1,
                  0,
                  {}},
        ParseCase{"address wrong checksum skipped by its length",
                  Concat({{0x82, 0xF1, R, 0x71, 0x04, 0x00}, kAddrStop}),
                  1,
                  0,
                  {"82 F1 10 72 04 F9 "},
                  prStopAck},
        ParseCase{"no-address wrong checksum skipped by its length",
                  Concat({{0x02, 0x71, 0x04, 0x78}, {0x02, 0x72, 0x04, 0x78}}),
                  1,
                  0,
                  {"02 72 04 78 "},
                  prStopAck},
        ParseCase{"long address answer with length byte",
                  WithChecksum(Concat({{0x80, 0xF1, R, 0x40, 0x73}, Bytes(63, 0x00)})),
                  1,
                  0,
                  {"80 F1 10 40 73 " +
                   [] {
                     // The 63 zeros and the 73 before them make the 0x40 bytes the length byte
                     // announces. Zeros add nothing, so the checksum is the low byte of
                     // 80+F1+10+40+73 = 0x234.
                     std::string s;
                     for (int i = 0; i < 63; ++i) s += "00 ";
                     return s + "34 ";
                   }()},
                  prResultAck},
        ParseCase{"address answer cut before its checksum", kAddrStart, 1, 5, {}},
        ParseCase{"address answer cut before its length byte", {0x80, 0xF1, R}, 1, 0, {}},
        ParseCase{"no-address answer cut before its length byte", {0x00}, 1, 0, {}},
        ParseCase{"good answer then a cut one",
                  Concat({kAddrStart, {0x84, 0xF1, R, 0x72}}),
                  1,
                  0,
                  {"82 F1 10 71 04 F8 "},
                  prStartAck},
        ParseCase{"pending then positive in one read",
                  Concat({kNoAddrPending, kNoAddrStart}),
                  1,
                  0,
                  {"03 7F 31 78 2B ", "02 71 04 77 "},
                  prStartAck,
                  false},
        ParseCase{"positive then pending in one read",
                  Concat({kNoAddrStart, kNoAddrPending}),
                  1,
                  0,
                  {"02 71 04 77 ", "03 7F 31 78 2B "},
                  prStartAck,
                  true},
        ParseCase{"7F 31 without response code keeps pending",
                  WithChecksum({0x02, 0x7F, 0x31}),
                  1,
                  0,
                  {"02 7F 31 B2 "},
                  0,
                  true,
                  true},
        ParseCase{"7F 31 whose code lies in the checksum position",
                  WithChecksum({0x82, 0x36, R, 0x7F, 0x31}),
                  1,
                  0,
                  {"82 36 10 7F 31 78 "},
                  0,
                  false},
        ParseCase{"foreign responder traced, not classified",
                  WithChecksum({0x82, 0xF1, 0x11, 0x71, 0x04}),
                  1,
                  0,
                  {"82 F1 11 71 04 F9 "}},
        ParseCase{"RespAddr above one byte never matches",
                  kAddrStart,
                  1,
                  0,
                  {"82 F1 10 71 04 F8 "},
                  0,
                  false,
                  false,
                  0x110},
        ParseCase{"tester-present answer sets nothing",
                  WithChecksum({0x81, 0xF1, R, 0x7E}),
                  1,
                  0,
                  {"81 F1 10 7E 00 "}},
        ParseCase{
            "zero-length address answer", {0x80, 0xF1, R, 0x00, 0x81}, 1, 0, {"80 F1 10 00 81 "}},
        ParseCase{"Start equal to Last", kNoAddrStart, 4, 4, {}},
        ParseCase{"only the echo: Start = Last + 1", kEcho, 7, 6, {}}),
    test::RowName());

// A refusal is named in the trace as KWP2000 names its code, and the first
// one of the attempt is kept for the window; "pending" is no refusal.
TEST(ResponseParserNegative, NamesTheCodeAndKeepsTheFirstRefusal) {
  const struct {
    uint8_t code;
    const char* name;
  } codes[] = {
      {0x10, "generalReject"},
      {0x11, "serviceNotSupported"},
      {0x12, "subFunctionNotSupported-invalidFormat"},
      {0x21, "busy-repeatRequest"},
      {0x22, "conditionsNotCorrect-requestSequenceError"},
      {0x31, "requestOutOfRange"},
      {0x33, "securityAccessDenied"},
      {0x80, "manufacturer specific"},
      {0xFE, "manufacturer specific"},
      {0x01, "reserved"},
      {0x7E, "reserved"},
      {0xFF, "reserved"},
  };
  char hex[5];
  for (const auto& c : codes) {
    SCOPED_TRACE(int(c.code));
    WorkerRig w(kTracingOnly);
    w.ctl.RespAddr = R;
    w.worker.RequestService = 0x31;
    const Bytes answer = WithChecksum({0x83, 0xF1, R, 0x7F, 0x31, c.code});
    const Bytes later = WithChecksum({0x83, 0xF1, R, 0x7F, 0x32, 0x11});
    const Bytes both = Concat({answer, later});
    for (std::size_t i = 0; i < both.size(); ++i)
      w.worker.RxBuf[static_cast<int32_t>(i + 1)] = both[i];
    EXPECT_FALSE(w.worker.ParseResponses(w.worker.RxBuf, 1, static_cast<uint16_t>(both.size())));
    std::snprintf(hex, sizeof hex, "%02X", c.code);
    const std::vector<std::string> trace = w.Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[1], std::string("     Отрицательный ответ 0x") + hex + ": " + c.name);
    EXPECT_EQ(trace[3], "     Отрицательный ответ 0x11 на другой запрос 0x32: serviceNotSupported");
    EXPECT_EQ(w.ctl.NegativeCode.load(), c.code);
    EXPECT_FALSE(w.worker.ResponsePending);
  }

  WorkerRig pending(kTracingOnly);
  pending.ctl.RespAddr = R;
  pending.worker.RequestService = 0x31;
  const Bytes announced = WithChecksum({0x83, 0xF1, R, 0x7F, 0x31, 0x78});
  for (std::size_t i = 0; i < announced.size(); ++i)
    pending.worker.RxBuf[static_cast<int32_t>(i + 1)] = announced[i];
  pending.worker.ParseResponses(pending.worker.RxBuf, 1, static_cast<uint16_t>(announced.size()));
  EXPECT_EQ(pending.Trace().size(), 1u);
  EXPECT_EQ(pending.ctl.NegativeCode.load(), 0);
  EXPECT_TRUE(pending.worker.ResponsePending);
}

// A negative answer is the refusal of the request whose service it names,
// and "pending" only for that request: another service's is named in the
// trace and otherwise fits nothing.
TEST(ResponseParserNegative, BelongsToTheRequestItNames) {
  const struct {
    uint8_t service;
    uint8_t code;
    const char* traced;
    uint8_t negativeCode;
    bool pending;
  } cases[] = {
      {0x31, 0x22, "     Отрицательный ответ 0x22: conditionsNotCorrect-requestSequenceError", 0x22,
       false},
      {0x27, 0x22,
       "     Отрицательный ответ 0x22 на другой запрос 0x27: "
       "conditionsNotCorrect-requestSequenceError",
       0, false},
      {0x31, 0x78, nullptr, 0, true},
      {0x27, 0x78,
       "     Отрицательный ответ 0x78 на другой запрос 0x27: "
       "requestCorrectlyReceived-responsePending",
       0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.service) * 256 + c.code);
    WorkerRig w(kTracingOnly);
    w.ctl.RespAddr = R;
    w.worker.RequestService = 0x31;
    const Bytes answer = WithChecksum({0x83, 0xF1, R, 0x7F, c.service, c.code});
    for (std::size_t i = 0; i < answer.size(); ++i)
      w.worker.RxBuf[static_cast<int32_t>(i + 1)] = answer[i];
    EXPECT_FALSE(w.worker.ParseResponses(w.worker.RxBuf, 1, static_cast<uint16_t>(answer.size())));
    std::string dump = "     RxD:";
    for (const uint8_t b : answer) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", b);
      dump += hex;
    }
    std::vector<std::string> expected{dump};
    if (c.traced != nullptr) expected.emplace_back(c.traced);
    EXPECT_EQ(w.Trace(), expected);
    EXPECT_EQ(w.ctl.NegativeCode.load(), c.negativeCode);
    EXPECT_EQ(w.worker.ResponsePending, c.pending);
  }
}

// A Last beyond the buffer is cut to it, never read past.
TEST(ResponseParserBounds, LastBeyondTheBufferStaysInside) {
  WorkerRig w(kTracingOnly);
  w.ctl.RespAddr = R;
  // Taken as a length, 3F asks for 63 data bytes; those 64 bytes sum to 0xFC0, so the checksum
  // would have to be C0. No stretch of this filling passes as an answer.
  for (int32_t pos = 1; pos <= TBuffer::kSize; ++pos) w.worker.RxBuf[pos] = 0x3F;
  EXPECT_TRUE(w.worker.ParseResponses(w.worker.RxBuf, 4000, 0xFFFF));
  // Position 0 lies before the first valid one, and must also end as nothing found.
  EXPECT_TRUE(w.worker.ParseResponses(w.worker.RxBuf, 0, 0));
}

}  // namespace
}  // namespace offaccel
