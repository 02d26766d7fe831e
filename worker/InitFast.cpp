#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include "worker/BreakLowPhase.h"
#include "worker/COMLib.h"
#include "worker/EchoJudge.h"
#include "worker/Frames.h"
#include "worker/LineRate.h"
#include "worker/PulseJudge.h"
#include "worker/TimingFrame.h"

namespace offaccel {

namespace {

// Signed 32-bit arithmetic that wraps instead of overflowing, whatever
// "dev.set" held.
int32_t Wrap32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// A wake-up pulse lasts tens of milliseconds. A correction that asks for more
// than a second, or for a negative time, is corrupt: the first would hold the
// line (and the worker, at real-time priority) for as long as it says, up to
// weeks; the second gives no pulse at all. Each asked time stays within
// 0..1000 ms, and the recalibration, which measures against what was really
// asked, mends such a correction at the next pulse that only brings the echo.
constexpr int32_t kLongestPulseMs = 1000;

// The high time of a pulse lasts until the first start bit, which the
// adapter puts on the line about this long after the write call.
constexpr uint32_t kWriteLeadMs = 2;
// The rate goes back to the ECU's this long after the 0x00 byte was written
// at 360 bit/s: its ten bits take 27.8 ms, and one bit time more covers the
// USB frame that carries it to the chip (the kernel's break emulation for
// CH34x chips waits eleven bit times too). No driver's Drain says when the
// byte has left: some return when the chip has it, some poll the chip only
// every 27 ms.
constexpr int32_t kByteRestoreMs = 31;

int32_t AskedPulseMs(int32_t nominal, int32_t correction) {
  return std::clamp(Wrap32(int64_t{nominal} - correction), 0, kLongestPulseMs);
}

// The ECU takes a pulse whose low time and whose wake-up time (low plus
// high, up to the request's first start bit) are each within 1 ms of
// nominal. An edge or a request the system let the module make later than
// this is a pulse the ECU may not take: it is made again, not sent.
constexpr std::chrono::microseconds kHostSlack{1000};
// A pulse is made at most this often in one wake-up; the last goes out as
// it comes, so an attempt ends in bounded time on any machine.
constexpr int kPulsesPerWakeUp = 5;

std::chrono::milliseconds Ms(int32_t ms) {
  return std::chrono::milliseconds(ms);
}

// Ends the high phase when the request is `due`; the request is written
// right after. The high time is counted from `from` with `leadMs` more, and
// the lateness of the request joins that of the edges before it.
void EndHighPhase(Clock& clock, std::chrono::nanoseconds due, std::chrono::nanoseconds from,
                  uint32_t leadMs, TPulseStamps& stamps) {
  clock.WaitUntil(due);
  const std::chrono::nanoseconds now = clock.Now();
  stamps.high = (now > from ? WholeMs(now - from) : 0) + leadMs;
  stamps.late = std::max(stamps.late, now - due);
}

}  // namespace

// ISO 14230-2 fast initialisation: a low pulse and a high pulse, then
// StartCommunication. The pulse really produced is measured; when only the
// echo came back, the difference to the asked-for times becomes the
// correction of the next pulse.
bool COMLib::InitFast() {
  TControlBlock& ctl = *Ctl;
  if (!ApplyTimeouts(tmoFastInit)) return false;

  // Built before the pulse so nothing but the write follows the high time.
  static constexpr std::array<uint8_t, 1> kStartCommunication{0x81};
  const int32_t frameLen =
      BuildFrame(TxBuf, WakeUpHeaderForm(ctl.ProtoFlags), (ctl.ProtoFlags & pfFunctional) != 0,
                 static_cast<uint8_t>(ctl.EcuAddr), ctl.TesterAddr, kStartCommunication);
  RxBuf[1] = 0;

  bool ok = false;
  {
    const TimingFrame frame = EnterTimingFrame();
    if (frame.Stopped()) {
      wakeUpStopped_ = true;
      return false;
    }
    ctl.Phase = phFast;
    ok = WakeFast(frameLen);
  }
  if (ok) AddLog("Fast Init OK");
  return ok;
}

bool COMLib::WakeFast(int32_t frameLen) {
  TControlBlock& ctl = *Ctl;
  const int32_t lowMs = AskedPulseMs(ctl.TiniL, ctl.TiniLAdj);
  const int32_t highMs = AskedPulseMs(ctl.TiniH, ctl.TiniHAdj);
  const bool byByte = pulseWay_ == PulseWay::Byte;
  if (byByte) AddLog("Fast Impulse 00 на " + std::to_string(kPulseByteBaud) + " Baud");

  TPulseStamps stamps;
  BreakPulse breakPulse;
  if (!MakePulse(byByte, lowMs, highMs, stamps, breakPulse)) return false;
  if (!WriteTx(static_cast<uint32_t>(frameLen))) return false;
  const uint32_t lowMeasured = stamps.low;
  const uint32_t highMeasured = stamps.high;
  breakPulse.measuredLowMs = lowMeasured;
  AddLog("Fast Impulse [TiniL=" + std::to_string(lowMeasured) +
         "ms; TiniH=" + std::to_string(highMeasured) + "ms]");
  const bool wholeByte = !byByte || PulseJudge::BytePulseWhole(lowMeasured);
  if (!wholeByte) {
    AddLog("Fast Impulse 00: линия могла быть низкой только " + std::to_string(lowMeasured) +
           " мс, а не " + std::to_string(kPulseLowMs) + "ms");
  }

  if (!ReadRx(30)) return false;
  // The echo stands behind the pulse's byte; some adapters give none or two.
  bool echoFound = false;
  const int32_t echo = FindEcho(frameLen, echoFound);
  const int32_t echoEnd = echo + frameLen - 1;
  AddLog("TxD(Эхо):" + HexDump(RxBuf, echo, echo + 4));

  // An adapter that gives back other bytes, or the request twice, hides the
  // ECU's answer: no pulse is judged by it.
  if (echoFound ? BadEcho(frameLen, echo) : NoEchoWhereOneCanStand(frameLen)) return false;

  bool ok = false;
  const auto last = static_cast<int32_t>(BytesRead);
  if (last > echoEnd) {
    // Only 7-byte answers are recognised, in blocks behind the echo.
    for (int32_t p = echoEnd + 1; p < last; p += 7) {
      if (last - p >= 6 && CheckSum(RxBuf, p, p + 5) == RxBuf[p + 6]) {
        ok = true;
        AddLog("     RxD:" + HexDump(RxBuf, p, p + 6));
      }
    }
    // An answer seen counts even when the exchange's time-outs do not apply.
    ApplyTimeouts(tmoExchange);
  } else if (last == echoEnd) {
    ctl.LinkStatus = lsNoEcu;
    // Only a low phase the module timed itself teaches a correction: not a
    // break the chip stretched or faked, nor a byte's nine bits. A pulse the
    // system made late teaches neither time: its lateness does not repeat.
    if (!byByte && PulseJudge::LowTimeIsTheModules(breakPulse)) {
      ctl.TiniLAdj = Wrap32(int64_t{lowMeasured} - lowMs);
    }
    if (!breakPulse.madeLate) ctl.TiniHAdj = Wrap32(int64_t{highMeasured} - highMs);
  } else {
    ctl.LinkStatus = lsNoAdapter;
  }

  // What came back decides how the next pulse is made; with nothing back
  // there is nothing to judge.
  if (echoFound && last >= echoEnd) {
    breakPulse.pulseByte = echo > 1;
    breakPulse.answered = ok;
    ChooseNextPulse(byByte, breakPulse);
  }
  return ok;
}

bool COMLib::MakePulse(bool byByte, int32_t lowMs, int32_t highMs, TPulseStamps& stamps,
                       BreakPulse& pulse) {
  Clock& clock = Platform.clock;
  std::chrono::nanoseconds leastLate = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds mostLate = std::chrono::nanoseconds::min();
  for (int made = 1;; ++made) {
    pulse = BreakPulse{};
    if (!(byByte ? PulseByByte(highMs, stamps) : PulseByBreak(lowMs, highMs, stamps, pulse))) {
      return false;
    }
    if (stamps.late <= kHostSlack) return true;
    leastLate = std::min(leastLate, stamps.late);
    mostLate = std::max(mostLate, stamps.late);
    if (made == kPulsesPerWakeUp) {
      // Late alike at every pulse is the system's own pace, which the
      // correction may learn; late by chance, the pulse teaches nothing.
      pulse.madeLate = mostLate - leastLate > kHostSlack;
      return true;
    }
    // A busy machine held the module up; the ECU would not take this pulse,
    // and what it measured teaches nothing. The line rests and it is made
    // again, unless the user stops the run: then this one ends the wake-up.
    pulse.madeLate = true;
    const auto stopped = [this] { return Ctl->StopRequested(); };
    if (stopped()) {
      attemptCut_ = true;
      return true;
    }
    const auto lateMs = std::chrono::ceil<std::chrono::milliseconds>(stamps.late).count();
    AddLog("Fast Impulse [TiniL=" + std::to_string(stamps.low) +
           "ms; TiniH=" + std::to_string(stamps.high) + "ms]: система задержала модуль на " +
           std::to_string(lateMs) + " мс, импульс повторяется");
    if (!clock.SleepUnless(kRestBeforePulseMs, stopped)) {
      attemptCut_ = true;
      return true;
    }
    // The pulse's own byte came back meanwhile; the echo must not stand behind it.
    if (PortCallFailed(Platform.line.Purge(purgeRxAbort | purgeRxClear))) return false;
  }
}

bool COMLib::PulseByBreak(int32_t lowMs, int32_t highMs, TPulseStamps& stamps, BreakPulse& pulse) {
  Clock& clock = Platform.clock;
  const BreakLowPhase low = MakeBreakLowPhase(Platform.line, clock, lowMs);
  stamps.low = low.LowMs();
  stamps.late = std::max(std::chrono::nanoseconds::zero(), low.ClearLate());
  // The request is due on the clock: a clear call the system made late
  // shortens the high phase, so the wake-up time stays what was asked. Only
  // the clear call's own time (a chip's) moves it. The high phase lasts
  // until the first start bit, which the adapter puts on the line about
  // 2 ms after the write call.
  EndHighPhase(clock, low.RiseDue() + Ms(highMs), low.rose, kWriteLeadMs, stamps);
  pulse.askedLowMs = lowMs;
  pulse.clearCallMs = low.ClearCallMs();
  pulse.callError = low.CallError();
  return true;
}

bool COMLib::PulseByByte(int32_t highMs, TPulseStamps& stamps) {
  TControlBlock& ctl = *Ctl;
  SerialLine& line = Platform.line;
  Clock& clock = Platform.clock;
  // Start bit and eight zero bits at 360 bit/s hold the line low for 25 ms;
  // the stop bit begins the high phase.
  static constexpr uint8_t kLow = 0x00;
  uint32_t written = 0;
  int32_t chipRate = 0;
  if (PortCallFailed(line.Configure(kPulseByteBaud)) || PortCallFailed(line.ReadRate(chipRate))) {
    return false;
  }
  const std::chrono::nanoseconds writeCalled = clock.Now();
  if (PortCallFailed(line.Write(&kLow, 1, written))) return false;
  // The clock, not the driver, says when the byte is over, counted from the
  // write's return: a thread held up before the write cannot cut the byte.
  const std::chrono::nanoseconds writeReturned = clock.Now();
  clock.WaitUntil(writeReturned + Ms(kByteRestoreMs));
  if (PortCallFailed(line.Configure(ctl.Baud))) return false;
  const std::chrono::nanoseconds restored = clock.Now();
  // The byte began no earlier than the write call: how long it can have
  // held the line low.
  stamps.low = PulseJudge::BytePulseLowMs(chipRate, WholeMs(restored - writeCalled));
  // The chip times the byte itself; only the request can come late.
  stamps.late = std::chrono::nanoseconds::zero();
  // The request follows the low phase by the high time. A break's high
  // phase carries the adapter's lead ahead of the request's first start bit;
  // the byte is as late as that start bit, so the request waits the lead
  // more: one correction makes the same pulse both ways.
  EndHighPhase(clock, writeReturned + Ms(kPulseLowMs + highMs + static_cast<int32_t>(kWriteLeadMs)),
               writeCalled + Ms(static_cast<int32_t>(stamps.low)), 0, stamps);
  return true;
}

void COMLib::ChooseNextPulse(bool byByte, const BreakPulse& pulse) {
  if (byByte) {
    if (pulse.answered || byteForGood_) return;
    // Byte pulses bring no answer either: the break was doubted, not
    // disproved, so it makes the remaining pulses.
    pulseWay_ = PulseWay::Break;
    breakForGood_ = true;
    pulseJudge_.Reset();
    AddLog("Fast Impulse 00 на " + std::to_string(kPulseByteBaud) +
           " Baud: ответа нет, следующие импульсы через break");
    return;
  }
  const BreakEvidence evidence = pulseJudge_.Judge(pulse);
  if (evidence == BreakEvidence::None) return;
  if (breakForGood_ && !PulseJudge::Proves(evidence)) return;
  TryPulseByByte(evidence, pulse);
}

void COMLib::TryPulseByByte(BreakEvidence evidence, const BreakPulse& pulse) {
  TControlBlock& ctl = *Ctl;
  SerialLine& line = Platform.line;
  int32_t reported = 0;
  const std::string miss = "Break TiniL=" + std::to_string(pulse.measuredLowMs) + "ms, задано " +
                           std::to_string(pulse.askedLowMs) +
                           "ms: " + BreakEvidenceText(evidence, pulse);
  const int err =
      line.Configure(kPulseByteBaud) | line.ReadRate(reported) | line.Configure(ctl.Baud);
  if (err != 0 || !RateWithin(reported, kPulseByteBaud)) {
    AddLog(miss + ", а " + std::to_string(kPulseByteBaud) + " Baud читается как " +
           std::to_string(reported));
    // A break proven not to be the module's, and no byte to make the pulse
    // with: no attempt can wake the ECU through this adapter.
    if (PulseJudge::Proves(evidence)) adapterFinding_ = lsNoFastInit;
    return;
  }
  pulseWay_ = PulseWay::Byte;
  byteForGood_ = PulseJudge::Proves(evidence);
  AddLog(miss + "; следующие импульсы байтом 00 на " + std::to_string(kPulseByteBaud) + " Baud");
}

bool COMLib::NoEchoWhereOneCanStand(int32_t frameLen) {
  // Fewer bytes than a whole echo, or the start of an echo the rest of which
  // is missing, is an adapter that gave back too little: judged as before.
  const auto last = static_cast<int32_t>(BytesRead);
  if (last < frameLen) return false;
  for (const int32_t start : {2, 1, 3}) {
    if (start > last) continue;
    const std::span<const uint8_t> back(RxBuf.data() + (start - 1),
                                        static_cast<std::size_t>(last - start + 1));
    const std::span<const uint8_t> sent(TxBuf.data(), static_cast<std::size_t>(frameLen));
    if (JudgeEcho(sent, back) == EchoFault::None) return false;
  }
  return BadEcho(frameLen, 2);
}

int32_t COMLib::FindEcho(int32_t frameLen, bool& found) const {
  // One pulse byte first, as the procedure expects; then none, then two.
  found = true;
  for (const int32_t start : {2, 1, 3}) {
    if (static_cast<int32_t>(BytesRead) < start + frameLen - 1) continue;
    if (std::equal(TxBuf.data(), TxBuf.data() + frameLen, RxBuf.data() + (start - 1))) {
      return start;
    }
  }
  found = false;
  return 2;
}

}  // namespace offaccel
