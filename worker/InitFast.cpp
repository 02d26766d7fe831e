#include <algorithm>
#include <array>
#include <string>

#include "worker/COMLib.h"
#include "worker/Frames.h"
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
  SerialLine& line = Platform.line;
  Clock& clock = Platform.clock;
  const int32_t lowMs = AskedPulseMs(ctl.TiniL, ctl.TiniLAdj);
  const int32_t highMs = AskedPulseMs(ctl.TiniH, ctl.TiniHAdj);
  bool ok = false;

  // Each edge is stamped right after it; the stamps are what the ECU saw.
  line.SetBreak();
  const uint32_t t1 = clock.TickMs();
  clock.PreciseWait(lowMs);
  line.ClearBreak();
  const uint32_t t2 = clock.TickMs();
  clock.PreciseWait(highMs);
  const uint32_t t3 = clock.TickMs();

  if (!WriteTx(static_cast<uint32_t>(frameLen))) return false;
  // The high phase lasts until the first start bit, which the adapter puts
  // on the line about 2 ms after the write call.
  const uint32_t lowMeasured = t2 - t1;
  const uint32_t highMeasured = t3 - t2 + 2;
  AddLog("Fast Impulse [TiniL=" + std::to_string(lowMeasured) +
         "ms; TiniH=" + std::to_string(highMeasured) + "ms]");

  if (!ReadRx(30)) return false;
  // Position 1 is the byte the pulse produced; 2..6 the echo.
  AddLog("TxD(Эхо):" + HexDump(RxBuf, 2, 6));

  if (BytesRead > 6) {
    // Only 7-byte answers are recognised, in blocks behind the echo.
    const auto last = static_cast<int32_t>(BytesRead);
    for (int32_t p = 7; p < last; p += 7) {
      if (last - p >= 6 && CheckSum(RxBuf, p, p + 5) == RxBuf[p + 6]) {
        ok = true;
        AddLog("     RxD:" + HexDump(RxBuf, p, p + 6));
      }
    }
    // An answer seen counts even when the exchange's time-outs do not apply.
    ApplyTimeouts(tmoExchange);
  } else if (BytesRead == 6) {
    ctl.LinkStatus = lsNoEcu;
    ctl.TiniLAdj = Wrap32(int64_t{lowMeasured} - lowMs);
    ctl.TiniHAdj = Wrap32(int64_t{highMeasured} - highMs);
  } else {
    ctl.LinkStatus = lsNoAdapter;
  }
  return ok;
}

}  // namespace offaccel
