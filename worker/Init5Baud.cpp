#include <array>
#include <cstdio>
#include <string>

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
  for (int k = 0; k <= 9; ++k) {
    if (pattern & (1u << k)) {
      line.ClearBreak();
    } else {
      line.SetBreak();
    }
    clock.PreciseWait(200);
  }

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
  if (BytesRead > 5) {
    ok = !ParseResponses(RxBuf, 6, static_cast<uint16_t>(BytesRead));
  } else if (BytesRead == 5) {
    ctl.LinkStatus = lsNoEcu;
  } else {
    ctl.LinkStatus = lsNoAdapter;
  }
  AddLog(" 5Baud Addr=" + Hex2(addr) + " KW1=" + Hex2(kw1) + " KW2=" + Hex2(kw2));
  return ok;
}

}  // namespace offaccel
