#include <algorithm>
#include <string>

#include "platform/EscapedText.h"
#include "worker/COMLib.h"
#include "worker/EchoJudge.h"
#include "worker/Frames.h"
#include "worker/LineRate.h"

namespace offaccel {

namespace {

// Only the low 16 bits of a learned correction count, taken unsigned.
uint32_t Low16(int32_t value) {
  return static_cast<uint32_t>(value) & 0xFFFFu;
}

// The port name as the trace shows it: a CR, LF or ESC in it must not start
// a line of its own or reach a terminal that shows the trace.
std::string TracedPortName(const str255& portName) {
  return OutsideText(portName.str());
}

}  // namespace

void COMLib::OpenPort() {
  TControlBlock& ctl = *Ctl;
  SerialLine& line = Platform.line;
  ctl.Phase = phOpen;
  foreignRate_ = false;

  // Each step stops the opening at its first failure; a port already opened
  // stays open for ClosePort.
  const auto failed = [this](int err) { return PortCallFailed(err); };
  const int openError = line.Open(ctl.PortName);
  ctl.OpenError = openError;
  if (openError != 0) {
    // Who holds the port, or what took it away, where the system tells.
    if (const std::string facts = Platform.line.OpenFailureFacts(ctl.PortName.str(), openError);
        !facts.empty())
      AddLog("Порт: " + facts);
  }
  if (failed(openError)) return;
  if (failed(line.Purge(purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear))) return;
  if (failed(line.Configure(ctl.Baud))) return;
  int32_t reported = 0;
  if (failed(line.ReadRate(reported))) return;
  if (ecuBaud_ == 0) ecuBaud_ = ctl.Baud;
  foreignRate_ = !RateWithin(reported, ecuBaud_);
  ctl.Baud = reported;  // later attempts configure the rate the driver took
  if (failed(line.Purge(purgeTxClear | purgeRxClear))) return;
  if (failed(line.RaiseDtr())) return;

  const uint32_t rto = static_cast<uint32_t>(ctl.Rto) + Low16(ctl.RtoAdj);
  const uint32_t p4 = static_cast<uint32_t>(ctl.P4) + Low16(ctl.P4Adj);
  AddLog("Open " + TracedPortName(ctl.PortName) +
         " Baud=" + std::to_string(static_cast<uint32_t>(ctl.Baud)) +
         " RTO=" + std::to_string(rto) + " P4=" + std::to_string(p4) + " DTR=ON");
  TraceAdapter();
  if (foreignRate_) {
    AddLog("Baud=" + std::to_string(reported) + " вместо " + std::to_string(ecuBaud_) +
           " блока управления: этот адаптер не может работать на его скорости");
    ctl.EcuRate = ecuBaud_;
    ctl.ForeignRate = reported;
    adapterFinding_ = lsForeignRate;
  }
}

void COMLib::TraceAdapter() {
  if (adapterTraced_) return;
  adapterTraced_ = true;
  const AdapterIdentity identity = Platform.line.Identify();
  adapterChip_ = std::string(ChipFamily(identity.usbId));
  const std::string text = AdapterIdentityText(identity);
  AddLog("Адаптер: " + text);
  if (!identity.latencyAdvice.empty()) AddLog("Адаптер: " + identity.latencyAdvice);
  if (!Ctl->AdapterKnown.load()) {
    Ctl->AdapterText = str255(text);
    Ctl->AdapterKnown = true;
  }
}

void COMLib::ClosePort() {
  // A port whose open failed is not open, so it is never closed; an opened
  // one is closed exactly once.
  if (Platform.line.IsOpen()) Platform.line.Close();
  Ctl->Phase = phIdle;
  AddLog("Close " + TracedPortName(Ctl->PortName));
}

SerialTimeouts COMLib::ProfileTimeouts(TTimeoutProfile profile) const {
  switch (profile) {
    case tmo5Baud:
      return {70, 0, 400, 5, 0};
    case tmoFastInit:
      return {300, 15, 100, 5, 0};
    case tmoExchange:
      break;
  }
  return {static_cast<uint32_t>(Ctl->Rto) + Low16(Ctl->RtoAdj), 15, 100, 5, 0};
}

bool COMLib::PortCallFailed(int err) {
  if (err == 0) return false;
  Ctl->OsError = err;
  return true;
}

bool COMLib::ApplyTimeouts(TTimeoutProfile profile) {
  // The record keeps the new values even when the port refuses them.
  Timeouts = ProfileTimeouts(profile);
  return !PortCallFailed(Platform.line.SetTimeouts(Timeouts));
}

bool COMLib::WriteTx(uint32_t count) {
  count = std::min<uint32_t>(count, TBuffer::kSize);
  BytesWritten = 0;
  return !PortCallFailed(Platform.line.Write(TxBuf.data(), count, BytesWritten));
}

bool COMLib::BadEcho(int32_t sentCount, int32_t at) {
  const int32_t last = static_cast<int32_t>(std::min<uint32_t>(BytesRead, TBuffer::kSize));
  if (sentCount <= 0 || at < 1 || at > last) return false;
  const EchoFault fault = JudgeEcho(
      std::span<const uint8_t>(TxBuf.data(), static_cast<std::size_t>(sentCount)),
      std::span<const uint8_t>(RxBuf.data() + (at - 1), static_cast<std::size_t>(last - at + 1)));
  if (fault == EchoFault::None) return false;
  AddLog(fault == EchoFault::OtherBytes ? "Эхо: адаптер вернул другие байты, чем отправлено: " +
                                              HexDump(RxBuf, at, std::min(last, at + sentCount - 1))
                                        : "Эхо: адаптер вернул отправленные байты дважды");
  Ctl->LinkStatus = lsBadEcho;
  return true;
}

bool COMLib::ReadRx(uint32_t max) {
  max = std::min<uint32_t>(max, TBuffer::kSize);
  BytesRead = 0;
  const uint64_t totalMs =
      uint64_t{Timeouts.ReadTotalTimeoutMultiplier} * max + Timeouts.ReadTotalTimeoutConstant;
  longRead_ = totalMs == 0 || totalMs > kShortReadMs;
  return !PortCallFailed(Platform.line.Read(RxBuf.data(), max, BytesRead));
}

}  // namespace offaccel
