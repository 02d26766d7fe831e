#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/ErrorText.h"
#include "worker/BreakLowPhase.h"
#include "worker/COMLib.h"
#include "worker/Frames.h"
#include "worker/TimingFrame.h"

namespace offaccel {

namespace {

std::string Hex2(uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// A chip without a break register (a CH34x on Linux) fakes each break with
// a NUL at 46 bit/s: the clear call waits for that byte's end, 39 ms after a
// 200 ms bit, and the bit edges go astray. A real break's calls take a few
// milliseconds, and a busy machine delays one call by less than this.
constexpr uint32_t kFakedBreakClearMs = 20;
constexpr std::chrono::milliseconds kFiveBaudBit{200};

}  // namespace

// ISO 9141-2 5-baud initialisation: the ECU address at 200 ms per bit, sync
// and key bytes back, the inverted KW2 out, the inverted address back, then a
// tester-present request whose answer proves the ECU is talking.
bool COMLib::Init5Baud() {
  if (!ApplyTimeouts(tmo5Baud)) return false;
  bool ok = false;
  {
    const TimingFrame frame = EnterTimingFrame();
    if (frame.Stopped()) {
      wakeUpStopped_ = true;
      return false;
    }
    Ctl->Phase = ph5Baud;
    ok = Wake5Baud();
  }
  if (ok) AddLog("5Baud Init OK");
  return ok;
}

bool COMLib::Wake5Baud() {
  TControlBlock& ctl = *Ctl;
  SerialLine& line = Platform.line;
  Clock& clock = Platform.clock;
  // Start bit (0), the address byte LSB first exactly as configured, stop bit (1).
  const auto pattern = static_cast<uint16_t>((static_cast<uint16_t>(ctl.EcuAddr) << 1) | 0x200);
  // Whether the chip makes the bits the module times: a break call that
  // failed, or every clear call that ended a low bit waiting for the chip.
  int callError = 0;
  int slowClears = 0;
  uint32_t slowestClearMs = 0;
  bool low = false;
  // Each edge is due on the 200 ms grid from the first one, so that break
  // calls that take the driver some milliseconds (6 ms on Windows for a
  // CH34x) shift every edge alike instead of adding up over ten bits.
  const std::chrono::nanoseconds start = clock.Now();
  for (int k = 0; k <= 9; ++k) {
    int err = 0;
    if (pattern & (1u << k)) {
      const auto called = clock.Now();
      err = line.ClearBreak();
      if (low) {
        const uint32_t ms = WholeMs(clock.Now() - called);
        if (ms > kFakedBreakClearMs) ++slowClears;
        slowestClearMs = std::max(slowestClearMs, ms);
      }
      low = false;
    } else {
      err = line.SetBreak();
      low = true;
    }
    if (callError == 0) callError = err;
    clock.WaitUntil(start + kFiveBaudBit * (k + 1));
  }
  JudgeFiveBaudBreak(callError, slowClears, slowestClearMs);

  // What came in while the address went out is the line's own noise.
  if (PortCallFailed(line.Purge(purgeRxAbort | purgeRxClear))) return false;
  if (!ReadRx(3)) return false;
  if (BytesRead != 3 || RxBuf[1] != 0x55) {
    ctl.LinkStatus = lsNoEcu;
    return false;
  }
  const uint8_t kw1 = RxBuf[2];
  const uint8_t kw2 = RxBuf[3];

  TxBuf[1] = static_cast<uint8_t>(kw2 ^ 0xFF);
  clock.PreciseWait(25);
  if (!WriteTx(1)) return false;
  if (!ReadRx(2)) return false;  // position 1 is the echo of the inverted KW2
  const uint8_t addr = BytesRead == 2 ? static_cast<uint8_t>(RxBuf[2] ^ 0xFF) : 0xFF;

  if (!ApplyTimeouts(tmoExchange)) return false;
  clock.PreciseWait(70);

  static constexpr std::array<uint8_t, 1> kTesterPresent{0x3E};
  const int32_t frameLen =
      BuildFrame(TxBuf, WakeUpHeaderForm(ctl.ProtoFlags), (ctl.ProtoFlags & pfFunctional) != 0,
                 static_cast<uint8_t>(ctl.EcuAddr), ctl.TesterAddr, kTesterPresent);
  RxBuf[1] = 0;
  if (!WriteTx(static_cast<uint32_t>(frameLen))) return false;
  if (!ReadRx(30)) return false;
  AddLog("TxD(Эхо):" + HexDump(RxBuf, 1, 5));

  bool ok = false;
  if (BadEcho(frameLen, 1)) {
    ok = false;
  } else if (BytesRead > 5) {
    RequestService = kTesterPresent[0];
    ok = !ParseResponses(RxBuf, 6, static_cast<uint16_t>(BytesRead));
  } else if (BytesRead == 5) {
    ctl.LinkStatus = lsNoEcu;
  } else {
    ctl.LinkStatus = lsNoAdapter;
  }
  AddLog(" 5Baud Addr=" + Hex2(addr) + " KW1=" + Hex2(kw1) + " KW2=" + Hex2(kw2));
  return ok;
}

void COMLib::JudgeFiveBaudBreak(int callError, int slowClears, uint32_t slowestClearMs) {
  // A failed call, or slow clear calls that repeat, prove the chip fakes the
  // break; one slow call alone may be the system's: a busy machine can hold
  // the module up that long once.
  if (slowClears > 0) ++slowClearAttempts_;
  const bool proven = callError != 0 || slowClears >= 2 || slowClearAttempts_ >= 2;
  const std::string took = "снятие break длилось " + std::to_string(slowestClearMs) + " мс";
  if (!proven) {
    if (slowClears > 0) AddLog("5Baud: " + took + ", один раз: это может быть задержка системы");
    return;
  }
  AddLog(callError != 0 ? "5Baud: вызов break не выполнен: " + SystemErrorText(callError)
                        : "5Baud: адаптер не формирует break сам: " + took);
  // With both wake-ups configured, the fast one alone decides.
  if ((Ctl->ProtoFlags & pfFast) == 0) adapterFinding_ = lsNo5Baud;
}

}  // namespace offaccel
