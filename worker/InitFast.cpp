#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "worker/COMLib.h"
#include "worker/Frames.h"
#include "worker/LineRate.h"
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

// A pulse whose low time misses the asked one by more than this was shaped
// by the chip, not by the host's timing.
constexpr int64_t kLowMissMs = 5;
// The high time of a pulse lasts until the first start bit, which the
// adapter puts on the line about this long after the write call.
constexpr uint32_t kWriteLeadMs = 2;
// The stop bit of the 0x00 byte at 360 bit/s, rounded: high already.
constexpr int32_t kPulseStopBitMs = 3;

int32_t AskedPulseMs(int32_t nominal, int32_t correction) {
  return std::clamp(Wrap32(int64_t{nominal} - correction), 0, kLongestPulseMs);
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
  const bool byByte = pulseByByte_;
  if (byByte) AddLog("Fast Impulse 00 at " + std::to_string(kPulseByteBaud) + " Baud");

  TPulseStamps stamps;
  if (!(byByte ? PulseByByte(highMs, stamps) : PulseByBreak(lowMs, highMs, stamps))) return false;
  if (!WriteTx(static_cast<uint32_t>(frameLen))) return false;
  const uint32_t lowMeasured = stamps.low;
  const uint32_t highMeasured = stamps.high;
  AddLog("Fast Impulse [TiniL=" + std::to_string(lowMeasured) +
         "ms; TiniH=" + std::to_string(highMeasured) + "ms]");

  if (!ReadRx(30)) return false;
  // The echo stands behind the pulse's byte; some adapters give none or two.
  const int32_t echo = FindEcho(frameLen);
  const int32_t echoEnd = echo + frameLen - 1;
  AddLog("TxD(Эхо):" + HexDump(RxBuf, echo, echo + 4));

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
    // A break the chip stretched or cut is no error of the host's to correct:
    // its low time is not learned, and the next pulses are made another way.
    const bool chipShaped = !byByte && std::abs(int64_t{lowMeasured} - lowMs) > kLowMissMs &&
                            TryPulseByByte(lowMeasured, lowMs);
    if (!byByte && !chipShaped) ctl.TiniLAdj = Wrap32(int64_t{lowMeasured} - lowMs);
    ctl.TiniHAdj = Wrap32(int64_t{highMeasured} - highMs);
  } else {
    ctl.LinkStatus = lsNoAdapter;
  }
  return ok;
}

bool COMLib::PulseByBreak(int32_t lowMs, int32_t highMs, TPulseStamps& stamps) {
  SerialLine& line = Platform.line;
  Clock& clock = Platform.clock;
  // Each edge is stamped right after it; the stamps are what the ECU saw.
  line.SetBreak();
  const uint32_t t1 = clock.TickMs();
  clock.PreciseWait(lowMs);
  line.ClearBreak();
  const uint32_t t2 = clock.TickMs();
  clock.PreciseWait(highMs);
  const uint32_t t3 = clock.TickMs();
  stamps.low = t2 - t1;
  // The high phase lasts until the first start bit, which the adapter puts
  // on the line about 2 ms after the write call.
  stamps.high = t3 - t2 + kWriteLeadMs;
  return true;
}

bool COMLib::PulseByByte(int32_t highMs, TPulseStamps& stamps) {
  TControlBlock& ctl = *Ctl;
  SerialLine& line = Platform.line;
  Clock& clock = Platform.clock;
  const auto failed = [this](int err) { return PortCallFailed(err); };
  // Start bit and eight zero bits at 360 bit/s hold the line low for 25 ms;
  // the stop bit begins the high phase.
  static constexpr uint8_t kLow = 0x00;
  uint32_t written = 0;
  if (failed(line.Configure(kPulseByteBaud))) return false;
  const uint32_t t1 = clock.TickMs();
  if (failed(line.Write(&kLow, 1, written)) || failed(line.Drain())) return false;
  const uint32_t t2 = clock.TickMs();
  if (failed(line.Configure(ctl.Baud))) return false;
  clock.PreciseWait(std::max(0, highMs - kPulseStopBitMs));
  const uint32_t t3 = clock.TickMs();
  // The byte left about 2 ms after the write call, and its stop bit was
  // already high when the drain returned.
  const uint32_t around = kWriteLeadMs + kPulseStopBitMs;
  stamps.low = t2 - t1 > around ? t2 - t1 - around : 0;
  stamps.high = t3 - t2 + around;
  return true;
}

bool COMLib::TryPulseByByte(uint32_t lowMeasured, int32_t lowMs) {
  TControlBlock& ctl = *Ctl;
  SerialLine& line = Platform.line;
  int32_t reported = 0;
  const std::string miss = "Break TiniL=" + std::to_string(lowMeasured) + "ms, asked " +
                           std::to_string(lowMs) + "ms: the adapter shapes no such break";
  const int err =
      line.Configure(kPulseByteBaud) | line.ReadRate(reported) | line.Configure(ctl.Baud);
  if (err != 0 || !RateWithin(reported, kPulseByteBaud)) {
    AddLog(miss + ", and " + std::to_string(kPulseByteBaud) + " Baud reads back as " +
           std::to_string(reported));
    return false;
  }
  pulseByByte_ = true;
  AddLog(miss + "; next pulses by 00 at " + std::to_string(kPulseByteBaud) + " Baud");
  return true;
}

int32_t COMLib::FindEcho(int32_t frameLen) const {
  // One pulse byte first, as the procedure expects; then none, then two.
  for (const int32_t start : {2, 1, 3}) {
    if (static_cast<int32_t>(BytesRead) < start + frameLen - 1) continue;
    if (std::equal(TxBuf.data(), TxBuf.data() + frameLen, RxBuf.data() + (start - 1))) {
      return start;
    }
  }
  return 2;
}

}  // namespace offaccel
