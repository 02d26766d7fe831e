#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileVersion.h"
#include "platform/SerialLine.h"
#include "platform/ThreadPriority.h"
#include "worker/PulseJudge.h"
#include "worker/TBuffer.h"
#include "worker/TControlBlock.h"

namespace offaccel {

class TimingFrame;

// One fast-initialisation pulse as measured: its times in ms, and how late
// the system let the module make its edges and the request.
struct TPulseStamps {
  uint32_t low = 0;
  uint32_t high = 0;
  std::chrono::nanoseconds late{};
};

// One request of a script: the data bytes, service byte first.
struct TRequest {
  std::array<uint8_t, 256> Data{};
  uint8_t Len = 0;
};

// The three sets of port time-outs the K-Line work reads under.
enum TTimeoutProfile { tmoExchange, tmo5Baud, tmoFastInit };

// What the worker reaches the system through.
struct TWorkerPlatform {
  Clock& clock;
  SerialLine& line;
  ThreadPriority& priority;
  FileVersion& fileVersion;
};

// The K-Line worker: one background thread that owns the port, wakes the
// ECU, plays the learning script and keeps the trace. It meets the window
// only in the control block `Ctl`.
class COMLib {
 public:
  explicit COMLib(TWorkerPlatform platform);
  ~COMLib();  // waits for the thread when it was started
  COMLib(const COMLib&) = delete;
  COMLib& operator=(const COMLib&) = delete;

  // Set by start-up before Resume; never null while Execute runs.
  TControlBlock* Ctl = nullptr;

  // --- thread life -------------------------------------------------------
  // The object is created suspended; Resume starts Execute on a new thread.
  void Resume();
  bool Resumed() const { return resumed_; }
  // True once Execute has returned on the worker thread, whatever happened.
  bool Finished() const { return finished_.load(); }
  // Waits for the thread to end (after cmdDone that is at once).
  void Join();
  // False when the run ended without its corrections in "dev.set"; read it
  // after cmdDone.
  bool DevSetSaved() const { return devSetSaved_.load(); }
  // Why "dev.set" or the trace was not written, each one escaped line of at
  // most kFailureTextMax characters; empty when it was (or nothing was to
  // be). FinishFailed: the end of the run itself failed. The worker speaks
  // to nobody: the shell shows these, and reads them after cmdDone, which
  // the worker stores after them.
  const std::string& DevSetError() const { return devSetError_; }
  const std::string& TraceError() const { return traceError_; }
  bool FinishFailed() const { return finishFailed_; }
  // Room for a path of 255 characters and the step and the system's words
  // around it.
  static constexpr std::size_t kFailureTextMax = 512;

  // The thread body: banner, polling loop, "dev.set", trace, cmdDone.
  void Execute();

  // --- trace ---------------------------------------------------------------
  // Appends one line, stamped with the milliseconds since StartTick, when
  // tracing is on.
  void AddLog(std::string_view text);
  // The file version of the host program beside the device directory.
  std::string GetHostVersion();

  // --- serial port ---------------------------------------------------------
  void OpenPort();
  void ClosePort();
  // Keeps a port call's system error for the outcome; true when it failed.
  bool PortCallFailed(int err);
  bool ApplyTimeouts(TTimeoutProfile profile);
  SerialTimeouts ProfileTimeouts(TTimeoutProfile profile) const;

  // --- wake-up -------------------------------------------------------------
  bool Init5Baud();
  bool InitFast();

  // --- response parser -----------------------------------------------------
  // Scans Start..Last for answer frames; true when none was accepted.
  bool ParseResponses(const TBuffer& Buf, uint16_t Start, uint16_t Last);
  void MarkResponse(const TBuffer& Buf, uint16_t DataStart, uint16_t DataEnd);

  // --- learning script and procedure ---------------------------------------
  void LoadScript();
  void RunScript();
  void RunLearning();
  void StopCommunication();

  // --- worker state (only the worker thread touches it) --------------------
  TBuffer TxBuf;
  TBuffer RxBuf;
  uint32_t BytesRead = 0;
  uint32_t BytesWritten = 0;
  bool ResponsePending = false;
  // The service byte of the request whose answers are being read: a negative
  // answer is that request's refusal only when it names this service.
  uint8_t RequestService = 0;
  std::vector<TRequest> Requests = std::vector<TRequest>(2048);  // entry k at index k - 1
  uint16_t RequestCount = 0;
  SerialTimeouts Timeouts;            // the record last handed to the port
  std::vector<std::string> LogLines;  // UTF-8; converted when the file is saved
  std::string LogFileName;
  uint32_t StartTick = 0;

  TWorkerPlatform Platform;

 private:
  // Port helpers shared by every K-Line step: they fill RxBuf from position 1
  // (or send TxBuf from position 1) and store OsError on failure.
  bool WriteTx(uint32_t count);
  bool ReadRx(uint32_t max);

  // The timing frame around each wake-up, left when the returned guard goes.
  TimingFrame EnterTimingFrame();
  // The wake-ups' steps inside that frame; true when the ECU is talking.
  bool Wake5Baud();
  // Whether the 5-baud address's break calls prove the chip cannot make its
  // bits; traces a doubt or the proof.
  void JudgeFiveBaudBreak(int callError, int slowClears, uint32_t slowestClearMs);
  bool WakeFast(int32_t frameLen);
  // The two ways of making the fast pulse's low phase: a break, or a 0x00
  // byte at 360 bit/s where the chip cannot time a break.
  bool PulseByBreak(int32_t lowMs, int32_t highMs, TPulseStamps& stamps, BreakPulse& pulse);
  bool PulseByByte(int32_t highMs, TPulseStamps& stamps);
  // Makes the pulse, and makes it again after the line has rested where the
  // system let the module be too late for the ECU to take it; the request is
  // then due.
  bool MakePulse(bool byByte, int32_t lowMs, int32_t highMs, TPulseStamps& stamps,
                 BreakPulse& pulse);
  // After a pulse that brought the echo back: how the next one is made.
  void ChooseNextPulse(bool byByte, const BreakPulse& pulse);
  // Where the break is shown not to be the module's: byte pulses from now on
  // when the port takes 360 bit/s.
  void TryPulseByByte(BreakEvidence evidence, const BreakPulse& pulse);
  // The position where the echo of the frameLen-byte request begins in RxBuf
  // (2 when it is not there; `found` tells).
  int32_t FindEcho(int32_t frameLen, bool& found) const;
  // Where FindEcho found none although a whole echo's bytes came: whether
  // they are other bytes than were sent (BadEcho then records it).
  bool NoEchoWhereOneCanStand(int32_t frameLen);
  // Where the echo of the `sentCount` bytes from TxBuf, standing in RxBuf
  // from `at` up to BytesRead, holds other bytes or more than were sent:
  // traces it, records it as the attempt's link status and returns true.
  bool BadEcho(int32_t sentCount, int32_t at);
  // Traces once per run what the system knows of the adapter.
  void TraceAdapter();

  // After an attempt the ECU did not answer: once per run, the hint that a
  // CP210x's rate may not be the one it reads back.
  void AdviseRateCheck();
  // After an attempt whose stop request brought back not one byte: once per
  // run, whether a command adapter answers instead of a K-Line adapter.
  void AskCommandAdapterOnce();
  // Where the attempt showed what the adapter cannot do, ends the run with
  // that finding as its link status; true when it did.
  bool EndOnAdapterFinding();

  void FinishRun();  // Execute's steps after the polling loop

  // Reads the echo and the answers to the request just sent, and again while
  // the ECU reports its answer as pending. False when the run must end.
  bool ReadRequestAnswers(uint32_t frameLength, bool& answerSeen);

  // What the system granted the wake-up is traced at the first wake-up of a run only.
  bool priorityNoticeTraced_ = false;
  // A stop came before this attempt's wake-up touched the line: nothing
  // further goes out on it.
  bool wakeUpStopped_ = false;
  // A stop cut this attempt short (a wake-up not begun or a pulse not
  // remade, a request not sent, a read ended early): unless the ECU answered
  // in it, what it found is no outcome, since the cut itself may read as a
  // silent ECU or adapter.
  bool attemptCut_ = false;
  // What the last attempt that ended left in the control block; all 0 while
  // none has.
  struct AttemptOutcome {
    uint8_t progress = 0;
    int32_t linkStatus = 0;
    int32_t osError = 0;
    int32_t openError = 0;
    int32_t exchangeDone = 0;
    uint8_t negativeCode = 0;
  };
  AttemptOutcome lastEnded_;
  // Where the attempt was cut short, puts back what the attempts before it
  // showed; otherwise counts it as ended and keeps what it showed.
  void NameUnreadAnswer();
  void KeepEndedAttemptsOutcome();
  bool adapterTraced_ = false;  // the adapter's identity, once per run
  // How the run's fast pulses are made: by break, or by 0x00 bytes at 360
  // bit/s where the break was shown not to be the module's.
  enum class PulseWay { Break, Byte };
  PulseWay pulseWay_ = PulseWay::Break;
  bool byteForGood_ = false;   // the break was proven unusable in this run
  bool breakForGood_ = false;  // byte pulses brought no answer either
  PulseJudge pulseJudge_;
  // The chip family the adapter's USB id names, and whether the run has
  // already said that its rate may not be the one read back.
  std::string adapterChip_;
  bool rateCheckAdvised_ = false;
  // The ECU's rate: the one "dev.ini" asked for, before the driver's took its place.
  int32_t ecuBaud_ = 0;
  // The port of this attempt does not run at the ECU's rate.
  bool foreignRate_ = false;
  // What this run found the adapter cannot do (a link status: lsForeignRate,
  // lsNo5Baud, lsNoFastInit, lsCommandAdapter), 0 while nothing is known.
  int32_t adapterFinding_ = 0;
  bool commandAdapterAsked_ = false;
  // How many bytes this attempt's stop request brought back; -1 while it
  // was not sent or its read failed.
  int64_t stopBytesBack_ = -1;
  // Attempts of this run whose 5-baud address had a slow clear call.
  int slowClearAttempts_ = 0;

  // A read that may last longer than this is cut short by a close request.
  static constexpr uint64_t kShortReadMs = 1000;
  bool longRead_ = false;  // the read under way may last longer (worker thread only)

  std::thread thread_;
  bool resumed_ = false;
  std::atomic<bool> finished_{false};
  std::atomic<bool> devSetSaved_{false};
  // Written by the worker thread before cmdDone only.
  std::string devSetError_;
  std::string traceError_;
  bool finishFailed_ = false;
};

}  // namespace offaccel
