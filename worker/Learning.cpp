#include "platform/ErrorText.h"
#include "worker/COMLib.h"
#include "worker/CommandAdapter.h"
#include "worker/Frames.h"

namespace offaccel {

namespace {

constexpr int kMaxAttempts = 10;
// Echo of the 5-byte stop frame and a few answers behind it.
constexpr uint32_t kStopReadSize = 60;
constexpr int32_t kStopFrameLength = 5;

}  // namespace

void COMLib::RunLearning() {
  TControlBlock& ctl = *Ctl;
  priorityNoticeTraced_ = false;
  adapterTraced_ = false;
  pulseWay_ = PulseWay::Break;
  byteForGood_ = false;
  breakForGood_ = false;
  pulseJudge_.Reset();
  adapterChip_.clear();
  rateCheckAdvised_ = false;
  adapterFinding_ = 0;
  commandAdapterAsked_ = false;
  slowClearAttempts_ = 0;
  lastEnded_ = AttemptOutcome{};
  ctl.AttemptsEnded = 0;
  for (int attempts = 0;;) {
    ctl.OsError = 0;
    ctl.LinkStatus = 0;
    ctl.ExchangeDone = 0;
    ctl.Progress = 0;
    ctl.NegativeCode = 0;
    wakeUpStopped_ = false;
    attemptCut_ = false;
    stopBytesBack_ = -1;

    OpenPort();
    if (ctl.OsError == 0) {
      // With both wake-ups configured, the fast one alone decides.
      bool awake = false;
      if (ctl.ProtoFlags & pf5Baud) awake = Init5Baud();
      if ((ctl.ProtoFlags & pfFast) && !wakeUpStopped_) awake = InitFast();
      LoadScript();
      AddLog("3102 Learn");
      if (awake) RunScript();
    }

    if (ctl.OsError != 0) AddLog(SystemErrorText(ctl.OsError));
    if (ctl.LinkStatus == lsNoAdapter)
      AddLog("Device отсутствует");
    else if (ctl.LinkStatus == lsNoEcu)
      AddLog("ECU не отвечает");

    // An ECU that was never woken has no communication to stop.
    if (ctl.OsError == 0 && !wakeUpStopped_) StopCommunication();
    // Only where the line gave back nothing at all: a K-Line adapter echoes
    // at least part of the stop request. Not once the window closes: the
    // close must not wait for the question.
    if (ctl.OsError == 0 && stopBytesBack_ == 0 && !ctl.StopRequested()) {
      AskCommandAdapterOnce();
    }
    ClosePort();
    NameUnreadAnswer();
    KeepEndedAttemptsOutcome();
    AdviseRateCheck();

    if (EndOnAdapterFinding() || ++attempts == kMaxAttempts) ctl.ClearCommandBits(cmdRun);
    if (!ctl.RunRequested()) return;
    // A stop ends the pause at once and starts no further attempt: a close
    // must not wait up to 25.5 s, or a service manager's stop would kill the
    // module before it writes "dev.set" and the trace. Nothing else cuts the
    // pause short.
    const auto stopped = [&ctl] { return ctl.StopRequested(); };
    Platform.clock.SleepUnless(static_cast<uint32_t>(ctl.RetryPause) * 100, stopped);
    if (stopped()) return;
  }
}

void COMLib::NameUnreadAnswer() {
  // Every other ending of an attempt leaves its own mark: an answer confirmed
  // (Progress), a port error, only the echo or less (LinkStatus), a finding.
  // What is left is an attempt whose line gave back more than the echo, none
  // of it readable; the outcome must say so rather than fail bare.
  TControlBlock& ctl = *Ctl;
  if (ctl.Progress.load() != 0 || ctl.LinkStatus.load() != 0 || ctl.OsError.load() != 0) return;
  if (attemptCut_ || wakeUpStopped_ || stopBytesBack_ <= kStopFrameLength) return;
  ctl.LinkStatus = lsUnreadAnswer;
  AddLog("Ответ блока управления не распознан");
}

void COMLib::KeepEndedAttemptsOutcome() {
  TControlBlock& ctl = *Ctl;
  if (wakeUpStopped_) attemptCut_ = true;
  // What the ECU answered in the exchange is an outcome whatever cut it
  // short; anything else a cut attempt found may be the cut's own doing.
  const bool ecuAnswered = (ctl.Progress.load() & (prStartAck | prStopAck | prResultAck)) != 0 ||
                           ctl.NegativeCode.load() != 0;
  if (attemptCut_ && !ecuAnswered) {
    ctl.Progress = lastEnded_.progress;
    ctl.LinkStatus = lastEnded_.linkStatus;
    ctl.OpenError = lastEnded_.openError;
    ctl.OsError = lastEnded_.osError;
    ctl.ExchangeDone = lastEnded_.exchangeDone;
    ctl.NegativeCode = lastEnded_.negativeCode;
    AddLog("Попытка прервана остановкой: её результат не учитывается");
    return;
  }
  lastEnded_ =
      AttemptOutcome{ctl.Progress.load(),  ctl.LinkStatus.load(),   ctl.OsError.load(),
                     ctl.OpenError.load(), ctl.ExchangeDone.load(), ctl.NegativeCode.load()};
  ctl.AttemptsEnded.fetch_add(1);
}

void COMLib::AdviseRateCheck() {
  // A CP2102/2103 runs at 14400 bit/s where 10400 is asked; where the driver
  // reads back the asked rate (Windows), only a measured echo shows it.
  if (rateCheckAdvised_ || foreignRate_ || Ctl->LinkStatus != lsNoEcu) return;
  if (adapterChip_ != "CP210x") return;
  rateCheckAdvised_ = true;
  AddLog(
      "Адаптер: микросхема CP210x может работать на 14400 Baud, когда задано и прочитано "
      "10400; offaccel --check-adapter измеряет скорость");
}

void COMLib::AskCommandAdapterOnce() {
  if (commandAdapterAsked_) return;
  commandAdapterAsked_ = true;
  const CommandAdapterAnswer asked =
      AskCommandAdapter(Platform.line, Ctl->Baud, [this] { return Ctl->StopRequested(); });
  if (PortCallFailed(asked.failure) || asked.named.empty()) return;
  AddLog("Адаптер: на ATI ответил " + asked.named +
         ": это командный адаптер (типа ELM327), а не адаптер K-Line");
  adapterFinding_ = lsCommandAdapter;
}

bool COMLib::EndOnAdapterFinding() {
  // An ECU that answered outweighs anything found of the adapter.
  TControlBlock& ctl = *Ctl;
  if (adapterFinding_ == 0 || ctl.Progress.load() != 0) return false;
  ctl.LinkStatus = adapterFinding_;
  AddLog("Адаптер не может работать с этим блоком управления: попытки прекращены");
  return true;
}

void COMLib::StopCommunication() {
  TControlBlock& ctl = *Ctl;
  if (!ApplyTimeouts(tmoExchange)) return;

  static constexpr uint8_t kStopCommunication[] = {0x82};
  BuildFrame(TxBuf, WakeUpHeaderForm(ctl.ProtoFlags), (ctl.ProtoFlags & pfFunctional) != 0,
             static_cast<uint8_t>(ctl.EcuAddr), ctl.TesterAddr, kStopCommunication);
  RxBuf[1] = 0;
  if (!WriteTx(kStopFrameLength)) return;
  if (!ReadRx(kStopReadSize)) return;
  stopBytesBack_ = BytesRead;

  // Always five positions, however many bytes came.
  AddLog("TxD(Эхо):" + HexDump(RxBuf, 1, kStopFrameLength));

  // Answers with one data byte, 5 bytes each, behind the echo; they are only traced.
  const auto bytesRead = static_cast<int32_t>(BytesRead);
  for (int32_t p = kStopFrameLength + 1; p < bytesRead; p += 5) {
    if (bytesRead - p >= 4 && CheckSum(RxBuf, p, p + 3) == RxBuf[p + 4]) {
      AddLog("     RxD:" + HexDump(RxBuf, p, p + 4));
    }
  }

  // Bytes that are not the stop request's echo count for neither finding.
  if (BadEcho(kStopFrameLength, 1)) return;
  if (bytesRead == kStopFrameLength)
    ctl.LinkStatus = lsNoEcu;
  else if (bytesRead < kStopFrameLength)
    ctl.LinkStatus = lsNoAdapter;
}

}  // namespace offaccel
