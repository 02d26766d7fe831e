#include <algorithm>

#include "worker/COMLib.h"
#include "worker/Frames.h"

namespace offaccel {

namespace {

// Longest read of the exchange: the echo and every answer to one request.
constexpr uint32_t kExchangeReadSize = 3200;

// After a pending answer (7F xx 78) the ECU has up to P3max to send the next
// one; a read sized so that its total time-out stays within P3max ends the
// wait when the ECU falls silent.
constexpr uint32_t kP3MaxMs = 5000;

// An ECU that keeps announcing a pending answer is given up on after this.
constexpr uint32_t kPendingWaitLimitMs = 60000;

TRequest MakeRequest(std::initializer_list<uint8_t> bytes) {
  TRequest request;
  std::copy(bytes.begin(), bytes.end(), request.Data.begin());
  request.Len = static_cast<uint8_t>(bytes.size());
  return request;
}

}  // namespace

void COMLib::LoadScript() {
  // Start, stop and results of the ECU's local routine 0x04.
  Requests[0] = MakeRequest({0x31, 0x04, 0xFF, 0xFF});
  Requests[1] = MakeRequest({0x32, 0x04});
  Requests[2] = MakeRequest({0x33, 0x04});
  RequestCount = 3;
}

void COMLib::RunScript() {
  TControlBlock& ctl = *Ctl;
  ctl.Phase = phExchange;
  const uint32_t t0 = Platform.clock.TickMs();
  ctl.Progress.fetch_or(prStarted);
  bool answerSeen = false;
  const uint16_t count = RequestCount;
  const THeaderForm form = ScriptHeaderForm(ctl.ProtoFlags);
  const bool functional = (ctl.ProtoFlags & pfFunctional) != 0;

  for (uint16_t k = 1; k <= count; ++k) {
    ResponsePending = false;
    if (!ctl.RunRequested()) {  // the window withdrew the request
      attemptCut_ = true;
      return;
    }

    const TRequest& request = Requests[k - 1];
    RequestService = request.Data[0];
    const int32_t frameLength =
        BuildFrame(TxBuf, form, functional, static_cast<uint8_t>(ctl.EcuAddr), ctl.TesterAddr,
                   std::span<const uint8_t>(request.Data.data(), request.Len));
    if (!WriteTx(static_cast<uint32_t>(frameLength))) return;
    if (!ReadRequestAnswers(static_cast<uint32_t>(frameLength), answerSeen)) return;
  }

  if (!answerSeen) {
    ctl.LinkStatus = lsNoEcu;
    return;
  }
  // Both results are complete before the window can see the run end.
  ctl.ExchangeDone = 1;
  ctl.ExchangeMs = static_cast<int32_t>(Platform.clock.TickMs() - t0);
  ctl.ClearCommandBits(cmdRun);
}

bool COMLib::ReadRequestAnswers(uint32_t frameLength, bool& answerSeen) {
  TControlBlock& ctl = *Ctl;
  uint32_t echoLength = frameLength;
  const uint32_t sentAt = Platform.clock.TickMs();
  const SerialTimeouts exchange = ProfileTimeouts(tmoExchange);
  const uint32_t pendingReadSize =
      exchange.ReadTotalTimeoutMultiplier == 0
          ? kExchangeReadSize
          : std::clamp<uint32_t>(
                (kP3MaxMs - std::min(kP3MaxMs, exchange.ReadTotalTimeoutConstant)) /
                    exchange.ReadTotalTimeoutMultiplier,
                1, kExchangeReadSize);

  for (;;) {
    // A read for a pending answer follows no write and so holds no echo.
    const bool awaitingPending = ResponsePending;
    if (!ReadRx(awaitingPending ? pendingReadSize : kExchangeReadSize)) return false;
    if (awaitingPending) {
      echoLength = 0;
    } else {
      AddLog("TxD(Эхо):" + HexDump(RxBuf, 1, static_cast<int32_t>(echoLength)));
    }
    if (echoLength > 0 && BadEcho(static_cast<int32_t>(echoLength), 1)) return false;
    if (BytesRead < echoLength) {
      ctl.LinkStatus = lsNoAdapter;
      return false;
    }

    // Only a new pending answer in this read keeps the wait going: a final
    // answer, positive or negative, or silence ends it.
    ResponsePending = false;
    const auto start = static_cast<uint16_t>(echoLength + 1);
    const auto last = static_cast<uint16_t>(BytesRead);
    if (!ParseResponses(RxBuf, start, last)) {
      answerSeen = true;
    } else {
      AddLog("RxD(dmp):" + HexDump(RxBuf, start, last) + " - Error !!!");
    }

    if (!ResponsePending) {
      if (awaitingPending && BytesRead == 0) AddLog("Нет окончательного ответа блока управления");
      return true;
    }
    if (Platform.clock.TickMs() - sentAt >= kPendingWaitLimitMs) {
      AddLog("Ожидание окончательного ответа прервано");
      ResponsePending = false;
      return true;
    }
  }
}

}  // namespace offaccel
