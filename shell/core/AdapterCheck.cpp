#include "shell/core/AdapterCheck.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/EscapedText.h"
#include "platform/Utf8.h"
#include "shell/core/ModulePlatform.h"
#include "shell/core/PortFailure.h"
#include "worker/LineRate.h"

namespace offaccel {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int32_t kEcuBaud = 10400;
// An echo later than this (beyond its bytes' own time) delays every answer.
constexpr milliseconds kLongestEchoDelay{5};
// A break call that takes longer than this cannot time a 25 ms pulse.
constexpr milliseconds kLongestBreakCall{5};
constexpr int32_t kPulseLowMs = 25;
// Bytes with every level change a UART can get wrong.
constexpr std::array<uint8_t, 5> kPattern{0x55, 0xAA, 0x00, 0xFF, 0x81};

class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void Line(std::string_view check, std::string_view verdict, std::string_view advice) {
    out_ << check << ": " << verdict << "\n";
    if (!advice.empty()) out_ << "  " << advice << "\n";
    out_.flush();
  }

 private:
  std::ostream& out_;
};

long long Ms(nanoseconds t) {
  return std::chrono::round<milliseconds>(t).count();
}

std::string ChipAdvice(const AdapterIdentity& identity) {
  const std::string_view chip = ChipFamily(identity.usbId);
  if (chip == "FTDI") return "FTDI chips make the break, 360 and 10400 bit/s: a good K-Line cable";
  if (chip == "CH340") {
    return "CH340 chips: Linux fakes the break where the chip has no break register (see the "
           "break below); 360 and 10400 bit/s work";
  }
  if (chip == "CP210x") {
    return "CP2102/2103 cannot run at 10400 bit/s (CP2104 and CP2102N can); an FTDI cable is the "
           "safe choice";
  }
  if (chip == "PL2303") return "PL2303 chips take only some rates: see the rates below";
  return {};
}

// The hint automation mode gives for a port that failed, without its prefix.
std::string PortHint(const std::string& portName, int err) {
  const std::string message = PortFailureMessage(portName, err);
  const std::size_t firstEnd = message.find('\n');
  if (firstEnd == std::string::npos || firstEnd + 1 >= message.size()) return {};
  std::string hint = message.substr(firstEnd + 1);
  constexpr std::string_view kPrefix = "offaccel: ";
  if (hint.starts_with(kPrefix)) hint.erase(0, kPrefix.size());
  while (!hint.empty() && hint.back() == '\n') hint.pop_back();
  return hint;
}

}  // namespace

int RunAdapterCheck(const std::string& portName, SerialLine& line, Clock& clock,
                    std::ostream& out) {
  Report report(out);
  // The name as given may hold any bytes: shown harmlessly.
  const std::string shownName = EscapedText(SanitizedUtf8(portName), false);
  const auto opened = [&](int err) {
    if (err == 0) return true;
    report.Line("Port " + shownName, "FAIL: " + SystemErrorText(err), PortHint(shownName, err));
    return false;
  };
  if (!opened(line.Open(portName))) return checkPortFailed;
  int32_t baud = 0;
  if (!opened(line.Purge(purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear)) ||
      !opened(line.Configure(kEcuBaud)) || !opened(line.ReadRate(baud)) ||
      !opened(line.RaiseDtr())) {
    line.Close();
    return checkPortFailed;
  }
  report.Line("Port " + shownName, "OK: opened", "");

  // What the system knows of the device.
  const AdapterIdentity identity = line.Identify();
  std::string advice = ChipAdvice(identity);
  if (!identity.latencyAdvice.empty()) {
    advice += (advice.empty() ? "" : "; ") + identity.latencyAdvice;
  }
  report.Line("Adapter", AdapterIdentityText(identity), advice);

  // The rates: the ECU's, and the one a 0x00 byte makes the pulse at.
  const bool ecuRate = RateWithin(baud, kEcuBaud);
  report.Line("10400 bit/s",
              (ecuRate ? "OK: reads back " : "FAIL: reads back ") + std::to_string(baud),
              ecuRate ? "" : "the ECU talks at 10400 bit/s: this adapter cannot talk to it");
  int32_t pulseBaud = 0;
  const bool pulseRate = line.Configure(kPulseByteBaud) == 0 && line.ReadRate(pulseBaud) == 0 &&
                         RateWithin(pulseBaud, kPulseByteBaud);
  line.Configure(kEcuBaud);
  report.Line("360 bit/s",
              (pulseRate ? "OK: reads back " : "FAIL: reads back ") + std::to_string(pulseBaud),
              pulseRate ? "" : "no fast-initialisation pulse by a 0x00 byte");

  // The echo of a test pattern, and how late it comes.
  std::array<uint8_t, 64> rx{};
  uint32_t got = 0;
  uint32_t written = 0;
  line.SetTimeouts({100, 15, 200, 5, 0});
  line.Purge(purgeRxClear);
  const nanoseconds writeAt = clock.Now();
  const int writeErr = line.Write(kPattern.data(), kPattern.size(), written);
  const int readErr = writeErr == 0 ? line.Read(rx.data(), kPattern.size(), got) : 0;
  const nanoseconds echoAt = clock.Now();
  const bool echo = writeErr == 0 && readErr == 0 && got == kPattern.size() &&
                    std::equal(kPattern.begin(), kPattern.end(), rx.begin());
  if (echo) {
    report.Line("Echo", "OK: the test pattern came back exactly", "");
    const nanoseconds onLine = nanoseconds(kPattern.size() * 10 * 1'000'000'000LL / kEcuBaud);
    const nanoseconds delay = std::max(nanoseconds(0), echoAt - writeAt - onLine);
    const bool prompt = delay <= kLongestEchoDelay;
    report.Line("Echo delay", (prompt ? "OK: " : "SLOW: ") + std::to_string(Ms(delay)) + " ms",
                prompt ? ""
                : identity.latencyAdvice.empty()
                    ? "answers reach the module that much late: lower the adapter's "
                      "latency timer to 1 ms"
                    : identity.latencyAdvice);
  } else if (writeErr != 0 || readErr != 0) {
    report.Line("Echo", "FAIL: " + SystemErrorText(writeErr != 0 ? writeErr : readErr), "");
  } else if (got == 0) {
    report.Line("Echo", "FAIL: no echo",
                "no 12 V on the adapter (plug it into the car's diagnostic socket), or it is not a "
                "K-Line adapter");
  } else {
    report.Line("Echo", "FAIL: garbled (" + std::to_string(got) + " bytes, not the pattern)",
                "a wrong rate or wrong wiring");
  }

  // The break: what its calls take, and the byte the line returns.
  line.Purge(purgeRxClear);
  const nanoseconds setAt = clock.Now();
  line.SetBreak();
  const nanoseconds lowAt = clock.Now();
  clock.PreciseWait(kPulseLowMs);
  const nanoseconds clearAt = clock.Now();
  line.ClearBreak();
  const nanoseconds highAt = clock.Now();
  got = 0;
  line.Read(rx.data(), 2, got);
  const nanoseconds setCall = lowAt - setAt;
  const nanoseconds clearCall = highAt - clearAt;
  const bool quickCalls = setCall <= kLongestBreakCall && clearCall <= kLongestBreakCall;
  const bool zeroBack = got >= 1 && rx[0] == 0x00;
  const bool breakOk = quickCalls && zeroBack;
  const std::string times =
      "set " + std::to_string(Ms(setCall)) + " ms, clear " + std::to_string(Ms(clearCall)) +
      " ms, low " + std::to_string(Ms(highAt - setAt)) + " ms, " +
      (got == 0 ? std::string("no byte back") : "byte back " + std::to_string(rx[0]));
  report.Line("Break", (breakOk ? "OK: " : "FAIL: ") + times,
              breakOk       ? ""
              : !quickCalls ? "the chip cannot time a 25 ms break (it fakes or delays it)"
              : !echo       ? "nothing came back: see the echo"
                            : "the break does not reach the line");

  // A command adapter answers ATI at its own rate instead of echoing.
  if (!echo) {
    std::string named;
    for (const int32_t rate : {38400, 9600}) {
      if (line.Configure(rate) != 0) continue;
      line.Purge(purgeRxClear);
      static constexpr std::string_view kAti = "ATI\r";
      line.Write(reinterpret_cast<const uint8_t*>(kAti.data()), kAti.size(), written);
      got = 0;
      line.Read(rx.data(), rx.size(), got);
      const std::string answer(rx.begin(), rx.begin() + got);
      const std::size_t at = answer.find("ELM327");
      if (at != std::string::npos && answer.find('>') != std::string::npos) {
        named = answer.substr(at, answer.find('\r', at) - at) + " at " + std::to_string(rate) +
                " bit/s";
        break;
      }
    }
    line.Configure(kEcuBaud);
    if (!named.empty()) {
      report.Line("Command adapter", named,
                  "command adapters (ELM327 and the like) cannot make these wake-ups: use a plain "
                  "K-Line cable");
    } else {
      report.Line("Command adapter", "none answered ATI", "");
    }
  }
  line.Close();

  const bool talks = echo && ecuRate;
  const char* fast = !talks      ? "no"
                     : breakOk   ? "yes, by break"
                     : pulseRate ? "yes, at 360 bit/s"
                                 : "no";
  const bool fiveBaud = talks && breakOk;
  report.Line("Fast initialisation", fast, "");
  report.Line("5-baud initialisation", fiveBaud ? "yes" : "no", "");
  return talks && (breakOk || pulseRate) ? checkWakeUpPossible : checkNoWakeUp;
}

int RunAdapterCheckOnPort(const std::string& portName, std::ostream& out) {
  ModulePlatform platform(portName);
  const TWorkerPlatform system = platform.WorkerPlatform();
  return RunAdapterCheck(portName, system.line, system.clock, out);
}

}  // namespace offaccel
