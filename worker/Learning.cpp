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
  for (int attempts = 0;;) {
    ctl.OsError = 0;
    ctl.LinkStatus = 0;
    ctl.ExchangeDone = 0;
    ctl.Progress = 0;
    ctl.NegativeCode = 0;
    wakeUpStopped_ = false;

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
    // Not once the window closes: the close must not wait for the question.
    if (ctl.OsError == 0 && ctl.LinkStatus == lsNoAdapter && !ctl.StopRequested()) {
      AskCommandAdapterOnce();
    }
    ClosePort();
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

  // Always five positions, however many bytes came.
  AddLog("TxD(Эхо):" + HexDump(RxBuf, 1, kStopFrameLength));

  // Answers with one data byte, 5 bytes each, behind the echo; they are only traced.
  const auto bytesRead = static_cast<int32_t>(BytesRead);
  for (int32_t p = kStopFrameLength + 1; p < bytesRead; p += 5) {
    if (bytesRead - p >= 4 && CheckSum(RxBuf, p, p + 3) == RxBuf[p + 4]) {
      AddLog("     RxD:" + HexDump(RxBuf, p, p + 4));
    }
  }

  if (bytesRead == kStopFrameLength)
    ctl.LinkStatus = lsNoEcu;
  else if (bytesRead < kStopFrameLength)
    ctl.LinkStatus = lsNoAdapter;
}

}  // namespace offaccel
