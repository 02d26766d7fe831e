// The Win32 port on a COM port of wine that is a pseudo-terminal with an
// echoing peer (wine_pty_peer echo): bytes both ways, break, DTR, the rate
// and the exclusive open. Where wine on a pseudo-terminal cannot show what a
// real port shows, the test says so and checks what wine gives. The read
// rules every line keeps are in Win32SerialLineContractTest.cpp.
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

// Wine's COM port on a pseudo-terminal is in no device record: unknown.
TEST_F(Win32SerialLineTest, ComPortOfWineIsUnknownAndDrains) {
  const AdapterIdentity identity = line_.Identify();
  if (UnderWine()) {
    EXPECT_EQ(AdapterIdentityText(identity), "неизвестен");
  }
  WriteAndLetEchoArrive({0x00});
  EXPECT_EQ(line_.Drain(), 0);
}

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

// Break is what shapes the wake-up; wine passes the calls on to the
// pseudo-terminal, which ignores them (a real adapter pulls the K-Line).
TEST_F(Win32SerialLineTest, BreakCallsReachTheLine) {
  const int set = line_.SetBreak();
  // 32-bit wine under qemu-i386 (where the kernel runs no 32-bit programs):
  // qemu does not pass the break ioctls on, and wine reports error 50. Only
  // that answer, only there, is no fault of the port.
  const char* emulator = std::getenv("OFFACCEL_WINE_EMULATOR");
  if (set == ERROR_NOT_SUPPORTED && emulator != nullptr && *emulator != '\0') {
    GTEST_SKIP() << emulator << " does not emulate the serial break ioctls (error 50); "
                 << "checked where wine runs without it, and on Windows";
  }
  EXPECT_EQ(set, 0);
  EXPECT_EQ(line_.ClearBreak(), 0);
}

TEST_F(Win32SerialLineTest, LineControlsAndRate) {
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

TEST_F(Win32SerialLineTest, PortIsOpenedExclusively) {
  Win32SerialLine other;
  if (!UnderWine()) {
    // Share mode 0: a second open of a port in use fails. Wine does not
    // enforce sharing on its COM devices; a real port does.
    EXPECT_NE(other.Open(port_), 0) << "a second open of a port in use must fail";
    EXPECT_FALSE(other.IsOpen());
  }
  line_.Close();
  EXPECT_EQ(other.Open(port_), 0);  // free for another once closed
  EXPECT_TRUE(other.IsOpen());
}

}  // namespace
}  // namespace offaccel
