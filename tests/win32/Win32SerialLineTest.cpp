// The Win32 port on a COM port of wine that is a pseudo-terminal with an
// echoing peer (wine_pty_peer echo): bytes both ways, the five time-outs,
// purge, break, DTR and the rate. Where wine on a pseudo-terminal cannot show
// what a real port shows, the test says so and checks what wine gives.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32SerialLine.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32SerialLineTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("OFFACCEL_TEST_COM");
    if (port == nullptr || *port == '\0') GTEST_SKIP() << "no COM port given (OFFACCEL_TEST_COM)";
    port_ = port;
    ASSERT_EQ(line_.Open(port_), 0) << port_;
    ASSERT_EQ(line_.Purge(purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear), 0);
    ASSERT_EQ(line_.Configure(10400), 0);
  }

  milliseconds Elapsed(std::chrono::nanoseconds since) {
    return std::chrono::duration_cast<milliseconds>(clock_.Now() - since);
  }

  // Writes `bytes` and waits until the peer's echo has surely arrived.
  void WriteAndLetEchoArrive(const std::vector<uint8_t>& bytes) {
    uint32_t written = 0;
    ASSERT_EQ(line_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written), 0);
    ASSERT_EQ(written, bytes.size());
    std::this_thread::sleep_for(150ms);
  }

  std::string port_;
  Win32Clock clock_;
  Win32SerialLine line_;
};

TEST_F(Win32SerialLineTest, BytesGoOutAndComeBackAsEcho) {
  ASSERT_EQ(line_.SetTimeouts({50, 15, 500, 5, 0}), 0);
  const std::vector<uint8_t> request = {0x81, 0x10, 0xF1, 0x81, 0x03, 0x00, 0xFF};
  WriteAndLetEchoArrive(request);
  uint8_t buffer[64] = {};
  uint32_t got = 0;
  // A read of n bytes returns as soon as they are there.
  const auto start = clock_.Now();
  ASSERT_EQ(line_.Read(buffer, static_cast<uint32_t>(request.size()), got), 0);
  EXPECT_LT(Elapsed(start), 50ms);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), request);
}

TEST_F(Win32SerialLineTest, ReadsEndByTheirTimeOutsAndSucceed) {
  uint8_t buffer[64] = {};
  uint32_t got = 99;

  // Nothing comes: the total time-out, multiplier x n + constant.
  ASSERT_EQ(line_.SetTimeouts({300, 15, 100, 5, 0}), 0);
  auto start = clock_.Now();
  ASSERT_EQ(line_.Read(buffer, 10, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(Elapsed(start), 240ms);   // 15 x 10 + 100 = 250 ms, a timer tick early at most
  EXPECT_LT(Elapsed(start), 1000ms);  // and not the interval time-out's business

  // Bytes came, then silence: the interval time-out ends the read long
  // before the total one.
  ASSERT_EQ(line_.SetTimeouts({40, 0, 3000, 5, 0}), 0);
  WriteAndLetEchoArrive({0x01, 0x02, 0x03});
  start = clock_.Now();
  ASSERT_EQ(line_.Read(buffer, 30, got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_LT(Elapsed(start), 1500ms);

  // The 5-baud profile: at most 400 ms however many bytes are asked for.
  ASSERT_EQ(line_.SetTimeouts({70, 0, 400, 5, 0}), 0);
  start = clock_.Now();
  ASSERT_EQ(line_.Read(buffer, 3, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(Elapsed(start), 390ms);
  EXPECT_LT(Elapsed(start), 1200ms);
}

TEST_F(Win32SerialLineTest, PurgeDropsWhatWasReceived) {
  ASSERT_EQ(line_.SetTimeouts({20, 0, 100, 5, 0}), 0);
  WriteAndLetEchoArrive({0x55, 0x08, 0x08});
  ASSERT_EQ(line_.Purge(purgeRxAbort | purgeRxClear), 0);
  uint8_t buffer[8] = {};
  uint32_t got = 99;
  ASSERT_EQ(line_.Read(buffer, 3, got), 0);
  EXPECT_EQ(got, 0u);
}

TEST_F(Win32SerialLineTest, LineControlsAndRate) {
  // Break is what shapes the wake-up; wine passes the calls on to the
  // pseudo-terminal, which ignores them (a real adapter pulls the K-Line).
  EXPECT_EQ(line_.SetBreak(), 0);
  EXPECT_EQ(line_.ClearBreak(), 0);
  // A pseudo-terminal has no modem lines: wine answers SETDTR with error 50
  // (ERROR_NOT_SUPPORTED), which counts as success, as on a USB adapter
  // without DTR. A real port raises DTR.
  EXPECT_EQ(line_.RaiseDtr(), 0);

  int32_t baud = 0;
  ASSERT_EQ(line_.ReadRate(baud), 0);
  if (UnderWine()) {
    // Wine maps rates onto the Linux speed table: 10400 bit/s is taken but
    // reads back as 38400. Only a real port shows the 10400 the module asked for.
    EXPECT_EQ(baud, 38400);
  } else {
    EXPECT_EQ(baud, 10400);
  }
  ASSERT_EQ(line_.Configure(9600), 0);
  ASSERT_EQ(line_.ReadRate(baud), 0);
  EXPECT_EQ(baud, 9600);
}

TEST_F(Win32SerialLineTest, PortIsOpenedExclusivelyAndClosedOnce) {
  Win32SerialLine other;
  if (!UnderWine()) {
    // Share mode 0: a second open of a port in use fails. Wine does not
    // enforce sharing on its COM devices; a real port does.
    EXPECT_NE(other.Open(port_), 0) << "a second open of a port in use must fail";
    EXPECT_FALSE(other.IsOpen());
  }
  line_.Close();
  EXPECT_FALSE(line_.IsOpen());
  line_.Close();  // closing a closed port does nothing
  EXPECT_EQ(other.Open(port_), 0);
  EXPECT_TRUE(other.IsOpen());

  Win32SerialLine missing;
  EXPECT_EQ(missing.Open("COM199"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.IsOpen());
}

TEST_F(Win32SerialLineTest, AStopRequestEndsAReadInProgressWithinATenthOfASecond) {
  ASSERT_EQ(line_.SetTimeouts({300, 15, 5000, 5, 0}), 0);
  const auto start = clock_.Now();
  line_.SetStopCheck([&] { return clock_.Now() - start > 200ms; });
  uint8_t buffer[30] = {};
  uint32_t got = 99;
  ASSERT_EQ(line_.Read(buffer, 30, got), 0);  // given up, as at a time-out
  EXPECT_EQ(got, 0u);
  EXPECT_LT(Elapsed(start), 300ms + 100ms);
  // Without a check the time-outs alone end the read.
  line_.SetStopCheck({});
  ASSERT_EQ(line_.SetTimeouts({0, 0, 150, 5, 0}), 0);
  const auto again = clock_.Now();
  ASSERT_EQ(line_.Read(buffer, 30, got), 0);
  EXPECT_GE(Elapsed(again), 140ms);
}

}  // namespace
}  // namespace offaccel
