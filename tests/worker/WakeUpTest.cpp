// Wake-up procedures against a scripted adapter: call order, outcomes and
// failure paths. The simulated line is in WakeUpSimTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/RowName.h"
#include "support/WorkerRig.h"
#include "worker/Frames.h"

namespace offaccel::test {
namespace {

using std::chrono::milliseconds;
using test::PrintTo;

const std::vector<std::string> kWholeFrame{"raise", "begin", "end", "restore"};
const SerialTimeouts kExchange{100, 15, 100, 5, 0};  // Rto 100, RtoAdj 0
const SerialTimeouts kFastInit{300, 15, 100, 5, 0};
const SerialTimeouts k5Baud{70, 0, 400, 5, 0};

// StartCommunication as the rig sends it (address header, ECU 10, tester F1).
const Bytes kStartComm{0x81, 0x10, 0xF1, 0x81, 0x03};
// The ECU's positive answer to it, from a real trace.
const Bytes kStartCommAnswer{0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F, 0xBE};

// ---------------------------------------------------------------------------
// 5-baud

// Sync and key bytes, then the inverted address of ECU 0x10; the adapter echoes.
void Script5Baud(WorkerRig& rig, const Bytes& answer) {
  rig.recording.SetEcho(true);
  rig.recording.QueueRead({0x55, 0x08, 0x08});
  rig.recording.QueueRead({0xEF});
  rig.recording.QueueRead(answer);
}

TEST(Init5Baud, RunsTheStepsInOrderInsideTheTimingFrame) {
  WorkerRig rig;
  rig.ctl.EcuAddr = 0x33;
  rig.ctl.ProtoFlags = pfAddress | pf5Baud;
  rig.ctl.Phase = phOpen;
  rig.recording.SetEcho(true);
  rig.recording.QueueRead({0x55, 0x94, 0x94});
  rig.recording.QueueRead({0xCC});
  rig.recording.QueueRead(WithChecksum({0x82, 0xF1, 0x33, 0x7E, 0x00}));

  ASSERT_TRUE(rig.worker.Init5Baud());

  // Raised first, fine timer after the 300 ms sleep, both back at the end.
  ASSERT_EQ(rig.priority.Names(), kWholeFrame);
  EXPECT_EQ(rig.priority.Calls()[0].at, milliseconds(0));
  EXPECT_EQ(rig.priority.Calls()[1].at, milliseconds(300));
  EXPECT_EQ(rig.clock.Sleeps(), std::vector<uint32_t>{300});
  // The address's bits are on deadlines of their own (on the 200 ms grid).
  EXPECT_EQ(rig.clock.PreciseWaits(), (std::vector<int32_t>{50, 25, 70}));

  // 0x33 LSB first between start bit (low) and stop bit (released).
  using enum LineCall;
  const std::vector<LineCall> expected{SetTimeouts, SetBreak,   ClearBreak, ClearBreak, SetBreak,
                                       SetBreak,    ClearBreak, ClearBreak, SetBreak,   SetBreak,
                                       ClearBreak,  Purge,      Read,       Write,      Read,
                                       SetTimeouts, Write,      Read};
  EXPECT_EQ(rig.recording.Kinds(), expected);
  EXPECT_EQ(rig.recording.Calls()[0].timeouts, k5Baud);
  EXPECT_EQ(rig.recording.Calls()[11].flags, unsigned{purgeRxAbort | purgeRxClear});
  EXPECT_EQ(rig.recording.Calls()[12].requested, 3u);
  EXPECT_EQ(rig.recording.Calls()[13].bytes, Bytes{0x6B});  // KW2 0x94 inverted
  EXPECT_EQ(rig.recording.Calls()[14].requested, 2u);
  EXPECT_EQ(rig.recording.Calls()[16].bytes, WithChecksum({0x81, 0x33, 0xF1, 0x3E}));
  EXPECT_EQ(rig.recording.Calls()[17].requested, 30u);
  EXPECT_EQ(rig.recording.Timeouts(), kExchange);
  EXPECT_EQ(rig.ctl.Phase.load(), ph5Baud);

  const std::vector<std::string> trace{"TxD(Эхо):81 33 F1 3E E3 ", "     RxD:82 F1 33 7E 00 24 ",
                                       " 5Baud Addr=33 KW1=94 KW2=94", "5Baud Init OK"};
  EXPECT_EQ(rig.TraceBehindGrantNotice(), trace);
}

struct FiveBaudCase {
  const char* name;
  Bytes sync;    // the read of 3 after the address
  Bytes addr;    // the read of 2 after the inverted KW2, echo excluded
  Bytes answer;  // behind the echo of tester-present
  bool echo;     // the adapter echoes
  bool ok;
  int32_t linkStatus;              // -1: left as it was
  std::vector<std::string> trace;  // empty: no trace line at all
};

class Init5BaudOutcome : public testing::TestWithParam<FiveBaudCase> {};

TEST_P(Init5BaudOutcome, SetsResultLinkStatusAndTrace) {
  const FiveBaudCase& c = GetParam();
  WorkerRig rig;
  rig.ctl.ProtoFlags = pf5Baud;  // ISO 9141 header
  rig.ctl.LinkStatus = -1;
  rig.recording.SetEcho(c.echo);
  rig.recording.QueueRead(c.sync);
  rig.recording.QueueRead(c.addr);
  rig.recording.QueueRead(c.answer);

  EXPECT_EQ(rig.worker.Init5Baud(), c.ok);
  EXPECT_EQ(rig.ctl.LinkStatus.load(), c.linkStatus);
  EXPECT_EQ(rig.TraceBehindGrantNotice(), c.trace);
  EXPECT_EQ(rig.ctl.OsError.load(), 0);
  EXPECT_EQ(rig.priority.Names(), kWholeFrame);
}

const Bytes kTpAnswer9141 = WithChecksum({0x48, 0x6B, 0x10, 0x7E});

INSTANTIATE_TEST_SUITE_P(
    Cases, Init5BaudOutcome,
    testing::Values(
        FiveBaudCase{"Success",
                     {0x55, 0x08, 0x08},
                     {0xEF},
                     kTpAnswer9141,
                     true,
                     true,
                     -1,
                     {"TxD(Эхо):68 6A F1 3E 01 ", "     RxD:48 6B 10 7E 41 ",
                      " 5Baud Addr=10 KW1=08 KW2=08", "5Baud Init OK"}},
        // A negative answer from another responder still proves the ECU awake.
        FiveBaudCase{"AnyAcceptedAnswer",
                     {0x55, 0x08, 0x08},
                     {0xEF},
                     WithChecksum({0x48, 0x6B, 0x22, 0x7F, 0x3E, 0x11}),
                     true,
                     true,
                     -1,
                     {"TxD(Эхо):68 6A F1 3E 01 ", "     RxD:48 6B 22 7F 3E 11 A3 ",
                      " 5Baud Addr=10 KW1=08 KW2=08", "5Baud Init OK"}},
        FiveBaudCase{"NoSync", {}, {}, {}, true, false, lsNoEcu, {}},
        FiveBaudCase{"WrongSyncByte", {0x54, 0x08, 0x08}, {}, {}, true, false, lsNoEcu, {}},
        FiveBaudCase{"SyncWithoutKeyBytes", {0x55, 0x08}, {}, {}, true, false, lsNoEcu, {}},
        FiveBaudCase{"MissingInvertedAddress",
                     {0x55, 0x08, 0x08},
                     {},
                     kTpAnswer9141,
                     true,
                     true,
                     -1,
                     {"TxD(Эхо):68 6A F1 3E 01 ", "     RxD:48 6B 10 7E 41 ",
                      " 5Baud Addr=FF KW1=08 KW2=08", "5Baud Init OK"}},
        FiveBaudCase{"EchoOnly",
                     {0x55, 0x08, 0x08},
                     {0xEF},
                     {},
                     true,
                     false,
                     lsNoEcu,
                     {"TxD(Эхо):68 6A F1 3E 01 ", " 5Baud Addr=10 KW1=08 KW2=08"}},
        // Without echo the answer bytes stand where the echo belongs: fewer
        // than 5 came, and the dump shows position 1 cleared before the write.
        FiveBaudCase{"NoEchoAfterTesterPresent",
                     {0x55, 0x08, 0x08},
                     {0x00, 0xEF},
                     {},
                     false,
                     false,
                     lsNoAdapter,
                     {"TxD(Эхо):00 EF 08 00 00 ", " 5Baud Addr=10 KW1=08 KW2=08"}},
        // More than 5 bytes without an acceptable frame behind the echo.
        FiveBaudCase{"GarbageBehindEcho",
                     {0x55, 0x08, 0x08},
                     {0xEF},
                     {0x48, 0x6B, 0x10, 0x7E, 0x00},
                     true,
                     false,
                     -1,
                     {"TxD(Эхо):68 6A F1 3E 01 ", " 5Baud Addr=10 KW1=08 KW2=08"}}),
    RowName());

// ---------------------------------------------------------------------------
// Fast initialisation

struct FastCase {
  const char* name;
  Bytes read;  // everything the read of 30 delivers
  bool ok;
  int32_t linkStatus;  // -1: left as it was
  SerialTimeouts profileLeft;
  std::vector<std::string> answerLines;  // "     RxD:" lines, in order
};

class InitFastOutcome : public testing::TestWithParam<FastCase> {};

TEST_P(InitFastOutcome, JudgesTheBytesBehindPulseAndEcho) {
  const FastCase& c = GetParam();
  WorkerRig rig;
  rig.ctl.LinkStatus = -1;
  rig.ctl.TiniLAdj = 1;
  rig.ctl.TiniHAdj = 3;
  rig.recording.QueueRead(c.read);

  EXPECT_EQ(rig.worker.InitFast(), c.ok);
  EXPECT_EQ(rig.ctl.LinkStatus.load(), c.linkStatus);
  EXPECT_EQ(rig.recording.Timeouts(), c.profileLeft);
  EXPECT_EQ(rig.priority.Names(), kWholeFrame);
  EXPECT_EQ(rig.ctl.Phase.load(), phFast);

  std::vector<std::string> trace = rig.TraceBehindGrantNotice();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0], "Fast Impulse [TiniL=24ms; TiniH=24ms]");  // asked 24 and 22 (+2)
  EXPECT_EQ(trace[1].rfind("TxD(Эхо):", 0), 0u);
  std::vector<std::string> expected{trace[0], trace[1]};
  expected.insert(expected.end(), c.answerLines.begin(), c.answerLines.end());
  if (c.ok) expected.push_back("Fast Init OK");
  EXPECT_EQ(trace, expected);
  if (c.linkStatus != lsNoEcu) {  // only an echo-only pulse recalibrates
    EXPECT_EQ(rig.ctl.TiniLAdj, 1);
    EXPECT_EQ(rig.ctl.TiniHAdj, 3);
  }
}

const Bytes kPulseAndEcho = Concat({{0x00}, kStartComm});
const Bytes kNegativeAnswer = WithChecksum({0x83, 0xF1, 0x10, 0x7F, 0x81, 0x10});
Bytes Damaged(Bytes frame) {
  frame.back() = static_cast<uint8_t>(frame.back() + 1);
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitFastOutcome,
    testing::Values(FastCase{"Answer",
                             Concat({kPulseAndEcho, kStartCommAnswer}),
                             true,
                             -1,
                             kExchange,
                             {"     RxD:83 F1 10 C1 EA 8F BE "}},
                    FastCase{"NegativeAnswer",
                             Concat({kPulseAndEcho, kNegativeAnswer}),
                             true,
                             -1,
                             kExchange,
                             {"     RxD:83 F1 10 7F 81 10 94 "}},
                    FastCase{"WrongChecksum",
                             Concat({kPulseAndEcho, Damaged(kStartCommAnswer)}),
                             false,
                             -1,
                             kExchange,
                             {}},
                    // Blocks are checked every 7 bytes: a bad first one does not hide the second.
                    FastCase{"SecondBlock",
                             Concat({kPulseAndEcho, Damaged(kStartCommAnswer), kStartCommAnswer}),
                             true,
                             -1,
                             kExchange,
                             {"     RxD:83 F1 10 C1 EA 8F BE "}},
                    // An answer one byte short is no 7-byte block.
                    FastCase{"ShortAnswer",
                             Concat({kPulseAndEcho, WithChecksum({0x82, 0xF1, 0x10, 0xC1})}),
                             false,
                             -1,
                             kExchange,
                             {}},
                    FastCase{"EchoOnly", kPulseAndEcho, false, lsNoEcu, kFastInit, {}},
                    FastCase{
                        "PartOfTheEcho", {0x00, 0x81, 0x10}, false, lsNoAdapter, kFastInit, {}},
                    FastCase{"Nothing", {}, false, lsNoAdapter, kFastInit, {}}),
    RowName());

TEST(InitFast, BuildsStartCommunicationInEachHeaderForm) {
  struct Case {
    uint8_t flags;
    Bytes frame;
  } cases[] = {
      {pfFast, WithChecksum({0x68, 0x6A, 0xF1, 0x81})},
      {pfFast | pfFunctional | pfNoAddress, WithChecksum({0x68, 0x6A, 0xF1, 0x81})},
      {pfFast | pfAddress, WithChecksum({0x81, 0x33, 0xF1, 0x81})},
      {pfFast | pfAddress | pfFunctional, WithChecksum({0xC1, 0x33, 0xF1, 0x81})},
      {pfFast | pfAddress | pfNoAddress, WithChecksum({0x81, 0x33, 0xF1, 0x81})},
  };
  for (const Case& c : cases) {
    WorkerRig rig;
    rig.ctl.ProtoFlags = c.flags;
    rig.ctl.EcuAddr = 0x0133;
    rig.worker.InitFast();
    EXPECT_EQ(rig.recording.Written(), c.frame) << "flags " << int{c.flags};
  }
}

// The worked example: the line is released 2 ms late and the high time is
// as asked, so both corrections become 2 whatever they were; the next pulse
// asks for the nominal times less 2. The counter wraps during the pulse.
TEST(InitFast, EchoOnlyRecalibratesFromTheMeasuredPulse) {
  WorkerRig rig({.startTickMs = 0u - 360u});
  rig.recording.SetBreakReleaseTime(milliseconds(2));
  rig.ctl.TiniL = 25;
  rig.ctl.TiniH = 25;
  rig.ctl.TiniLAdj = 5;
  rig.ctl.TiniHAdj = -3;
  rig.recording.QueueRead(kPulseAndEcho);

  EXPECT_FALSE(rig.worker.InitFast());
  EXPECT_EQ(rig.ctl.LinkStatus.load(), lsNoEcu);
  EXPECT_EQ(rig.ctl.TiniLAdj, 2);
  EXPECT_EQ(rig.ctl.TiniHAdj, 2);
  EXPECT_EQ(rig.TraceBehindGrantNotice()[0], "Fast Impulse [TiniL=22ms; TiniH=30ms]");

  // The next pulse asks 23 ms low (the line rises 2 ms after the clear
  // call) and 23 ms high, up to the request.
  rig.recording.QueueRead(kPulseAndEcho);
  rig.worker.InitFast();
  std::map<LineCall, std::chrono::nanoseconds> last;
  for (const RecordedCall& call : rig.recording.Calls()) last[call.kind] = call.at;
  EXPECT_EQ(last[LineCall::ClearBreak] - last[LineCall::SetBreak], milliseconds(23 + 2));
  EXPECT_EQ(last[LineCall::Write] - last[LineCall::ClearBreak], milliseconds(23));
}

TEST(InitFast, NoLowWaitWhenTheCorrectionEatsTheLowTime) {
  for (const int32_t adj : {25, 30}) {
    WorkerRig rig;
    rig.ctl.TiniL = 25;
    rig.ctl.TiniLAdj = adj;
    rig.worker.InitFast();

    const auto& calls = rig.recording.Calls();
    auto at = [&](LineCall kind) {
      for (const RecordedCall& call : calls)
        if (call.kind == kind) return call.at;
      return std::chrono::nanoseconds{-1};
    };
    EXPECT_EQ(at(LineCall::SetBreak), at(LineCall::ClearBreak)) << "TiniLAdj " << adj;
    EXPECT_EQ(rig.TraceBehindGrantNotice()[0], "Fast Impulse [TiniL=0ms; TiniH=27ms]");
  }
}

// ---------------------------------------------------------------------------
// Failure paths: priority and timer are restored wherever the frame was entered.

enum class Proc { FiveBaud, Fast };

struct FailCase {
  const char* name;
  Proc proc;
  LineCall kind;
  int callNumber;
  bool entersFrame;
  bool ok;
};

class WakeUpFailure : public testing::TestWithParam<FailCase> {};

TEST_P(WakeUpFailure, StoresTheErrorAndLeavesTheFrame) {
  const FailCase& c = GetParam();
  WorkerRig rig;
  rig.ctl.Phase = phOpen;
  if (c.proc == Proc::FiveBaud) {
    Script5Baud(rig, WithChecksum({0x83, 0xF1, 0x10, 0x7E, 0x00, 0x00}));
  } else {
    rig.recording.QueueRead(Concat({kPulseAndEcho, kStartCommAnswer}));
  }
  rig.recording.FailCall(c.kind, c.callNumber, EIO);

  const bool ok = c.proc == Proc::FiveBaud ? rig.worker.Init5Baud() : rig.worker.InitFast();

  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(rig.ctl.OsError.load(), EIO);
  EXPECT_EQ(rig.ctl.LinkStatus.load(), 0);
  EXPECT_FALSE(rig.priority.Raised());
  EXPECT_FALSE(rig.priority.FineTimer());
  if (c.entersFrame) {
    EXPECT_EQ(rig.priority.Names(), kWholeFrame);
  } else {
    EXPECT_TRUE(rig.priority.Calls().empty());
    EXPECT_EQ(rig.ctl.Phase.load(), phOpen);
    EXPECT_EQ(rig.recording.Kinds(), std::vector<LineCall>{LineCall::SetTimeouts});
  }
  const std::vector<std::string> trace = rig.Trace();
  const std::string okLine = c.proc == Proc::FiveBaud ? "5Baud Init OK" : "Fast Init OK";
  EXPECT_EQ(!trace.empty() && trace.back() == okLine, c.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WakeUpFailure,
    testing::Values(
        FailCase{"FiveBaudFirstProfile", Proc::FiveBaud, LineCall::SetTimeouts, 1, false, false},
        FailCase{"FiveBaudPurge", Proc::FiveBaud, LineCall::Purge, 1, true, false},
        FailCase{"FiveBaudSyncRead", Proc::FiveBaud, LineCall::Read, 1, true, false},
        FailCase{"FiveBaudKw2Write", Proc::FiveBaud, LineCall::Write, 1, true, false},
        FailCase{"FiveBaudAddressRead", Proc::FiveBaud, LineCall::Read, 2, true, false},
        FailCase{"FiveBaudExchangeProfile", Proc::FiveBaud, LineCall::SetTimeouts, 2, true, false},
        FailCase{"FiveBaudTesterPresentWrite", Proc::FiveBaud, LineCall::Write, 2, true, false},
        FailCase{"FiveBaudAnswerRead", Proc::FiveBaud, LineCall::Read, 3, true, false},
        FailCase{"FastFirstProfile", Proc::Fast, LineCall::SetTimeouts, 1, false, false},
        FailCase{"FastWrite", Proc::Fast, LineCall::Write, 1, true, false},
        FailCase{"FastRead", Proc::Fast, LineCall::Read, 1, true, false},
        // The answer was already seen: the wake-up counts.
        FailCase{"FastExchangeProfile", Proc::Fast, LineCall::SetTimeouts, 2, true, true}),
    RowName());

TEST(TimingFrame, AnExceptionInsideAWakeUpLeavesTheFrame) {
  for (const Proc proc : {Proc::FiveBaud, Proc::Fast}) {
    SCOPED_TRACE(proc == Proc::FiveBaud ? "5-baud" : "fast");
    WorkerRig rig;
    // The break fails with an exception, as a broken driver's might.
    rig.recording.ThrowEvery(LineCall::SetBreak, "the adapter went away");
    if (proc == Proc::FiveBaud) {
      EXPECT_THROW(rig.worker.Init5Baud(), std::runtime_error);
    } else {
      EXPECT_THROW(rig.worker.InitFast(), std::runtime_error);
    }
    EXPECT_EQ(rig.priority.Names(), kWholeFrame);
    EXPECT_FALSE(rig.priority.Raised());
    EXPECT_FALSE(rig.priority.FineTimer());
  }
}

// The first wake-up names what the system granted; the wake-up goes on
// whatever it was, and the next one does not say it again.
TEST(TimingFrame, TheFirstWakeUpTracesWhatWasGranted) {
  const struct {
    const char* name;
    bool refuse;
    PriorityGrant grant;
    const char* notice;
  } cases[] = {
      {"real-time",
       false,
       {PriorityLevel::kRealTime, "RealtimeKit SCHED_RR 20"},
       "Приоритет реального времени: RealtimeKit SCHED_RR 20"},
      {"raised",
       false,
       {PriorityLevel::kRaised, "RealtimeKit nice -15"},
       "Приоритет повышен: RealtimeKit nice -15"},
      {"nothing", true, {}, "Приоритет реального времени недоступен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    rig.priority.refuseRaise = c.refuse;
    rig.priority.grant = c.grant;
    rig.recording.QueueRead(Concat({kPulseAndEcho, kStartCommAnswer}));
    rig.recording.QueueRead(Concat({kPulseAndEcho, kStartCommAnswer}));

    EXPECT_TRUE(rig.worker.InitFast());
    EXPECT_TRUE(rig.worker.InitFast());
    const std::vector<std::string> trace = rig.Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), c.notice);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), trace.front()), 1);
    EXPECT_EQ(trace.back(), "Fast Init OK");
  }
}

}  // namespace
}  // namespace offaccel::test
