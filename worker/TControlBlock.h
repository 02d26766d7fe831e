#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Utf8.h"

namespace offaccel {

// A text of at most 255 characters (as Windows counts them in its single-byte
// code page; kept here in UTF-8); longer input is cut when it is stored.
class str255 {
 public:
  static constexpr std::size_t kMax = 255;
  str255() = default;
  str255(std::string_view text) : text_(FirstUtf8Characters(text, kMax)) {}
  str255(const char* text) : str255(std::string_view(text)) {}
  const std::string& str() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  operator const std::string&() const { return text_; }
  friend bool operator==(const str255&, const str255&) = default;

 private:
  std::string text_;
};

// Command word bits and values.
inline constexpr int16_t cmdRun = 0x0001;   // learning requested by the window
inline constexpr int16_t cmdDone = 0x2000;  // the worker's very last store
inline constexpr int16_t cmdAlive = static_cast<int16_t>(0x8000);  // worker is in its loop

// What the link is doing now.
inline constexpr uint8_t phIdle = 0;
inline constexpr uint8_t phOpen = 1;
inline constexpr uint8_t ph5Baud = 2;
inline constexpr uint8_t phFast = 3;
inline constexpr uint8_t phExchange = 4;
inline constexpr uint8_t phElm = 5;  // never set by this module; the window has a text for it

// Learning steps the ECU confirmed.
inline constexpr uint8_t prStarted = 0x01;
inline constexpr uint8_t prStartAck = 0x02;
inline constexpr uint8_t prStopAck = 0x04;
inline constexpr uint8_t prResultAck = 0x08;
inline constexpr uint8_t prAll = prStarted | prStartAck | prStopAck | prResultAck;

// Why the last attempt did not reach the ECU.
inline constexpr int32_t lsNoAdapter = 1;  // fewer bytes came back than were sent
inline constexpr int32_t lsNoEcu = 2;      // only the echo came back
// What the worker found the adapter cannot do; the run ends at once, since
// further attempts would fail alike.
inline constexpr int32_t lsForeignRate = 3;     // the port runs at ForeignRate, not EcuRate
inline constexpr int32_t lsNo5Baud = 4;         // the chip makes no break a 5-baud address needs
inline constexpr int32_t lsNoFastInit = 5;      // neither a break nor a 0x00 byte makes the pulse
inline constexpr int32_t lsCommandAdapter = 6;  // an ELM327-type adapter answered ATI
// The adapter gave back other bytes than were sent, or them more than once:
// what it passes on cannot be told from the ECU's answers.
inline constexpr int32_t lsBadEcho = 7;
// Bytes came back beyond the echo, yet neither the wake-up's answer nor the
// stop request's could be read from them: noise on the line, or an ECU that
// speaks another form.
inline constexpr int32_t lsUnreadAnswer = 8;

// Protocol options from "dev.ini".
inline constexpr uint8_t pfAddress = 0x01;
inline constexpr uint8_t pfFunctional = 0x02;
inline constexpr uint8_t pf5Baud = 0x04;
inline constexpr uint8_t pfFast = 0x08;
inline constexpr uint8_t pfNoAddress = 0x10;

// The one record through which the window and the K-Line worker cooperate.
//
// `Command` is written by both threads, always atomically. The status fields
// are written by the worker and read by the window for display, so they are
// atomics too. The configuration fields are written by start-up before the
// worker starts (thread start orders them), and afterwards only by the worker.
struct TControlBlock {
  std::atomic<int16_t> Command{0};
  std::atomic<uint8_t> Phase{phIdle};
  std::atomic<uint8_t> Progress{0};
  std::atomic<int32_t> ExchangeMs{0};
  std::atomic<int32_t> ExchangeDone{0};
  str255 DevDir;
  str255 LogDir;
  std::atomic<int32_t> LinkStatus{0};
  std::atomic<int32_t> OsError{0};
  str255 PortName;
  uint8_t TraceOn = 0;
  int32_t Baud = 0;
  int32_t Rto = 0;
  int32_t P4 = 0;
  int32_t TiniH = 0;
  int32_t TiniL = 0;
  int32_t TiniLAdj = 0;
  int32_t TiniHAdj = 0;
  int32_t RtoAdj = 0;
  int32_t P4Adj = 0;
  int16_t EcuAddr = 0;
  int16_t RespAddr = 0;
  uint8_t TesterAddr = 0;
  uint8_t ProtoFlags = 0;
  uint8_t RetryPause = 0;

  // Set by the window before it stores 0 in `Command` at close. A close that
  // comes before the worker has set `cmdAlive` cannot be told from the
  // initial 0 by `Command` alone; this flag keeps it from being lost.
  std::atomic<bool> CloseRequested{false};

  // What the worker learned of the adapter, for automation mode to tell: its
  // identity (written once, before AdapterKnown is set), and the rate the
  // port took where it is not the ECU's rate EcuRate (0: the rates agree).
  str255 AdapterText;
  std::atomic<bool> AdapterKnown{false};
  std::atomic<int32_t> ForeignRate{0};
  std::atomic<int32_t> EcuRate{0};
  // The system's code of the port's last open when it failed, 0 once an
  // open succeeded; stored before OsError. Tells automation mode whether
  // OsError is the open's (the port held by another program) or a call's on
  // the open port (an adapter pulled out).
  std::atomic<int32_t> OpenError{0};
  // The response code of the first negative answer (7F) of the last attempt
  // other than "pending", 0 for none: tells the mechanic what the ECU refused.
  std::atomic<uint8_t> NegativeCode{0};
  // How many attempts of the run ended with an outcome of their own. An
  // attempt a stop cut short has none: the fields above then keep what the
  // attempt before it showed, and a run stopped while this is 0 was stopped
  // before any outcome.
  std::atomic<int32_t> AttemptsEnded{0};

  bool RunRequested() const { return (Command.load() & cmdRun) != 0; }
  // The window is closing (Exit, the close box, a stop signal, the end of the
  // session); only meaningful once the worker has set cmdAlive.
  bool StopRequested() const { return CloseRequested.load() || Command.load() == 0; }
  void SetCommandBits(int16_t bits) { Command.fetch_or(bits); }
  void ClearCommandBits(int16_t bits) { Command.fetch_and(static_cast<int16_t>(~bits)); }
};

}  // namespace offaccel
