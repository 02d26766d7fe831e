// What only the POSIX port shows on a pseudo-terminal: the rate read back,
// raw bytes both ways, purges as the peer sees them, the terminal settings
// given back, a peer that hangs up, how opens fail, and the adapter found by
// the device the port is. The read rules every line keeps are in
// PosixSerialLineContractTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/PosixSerialLine.h"
#include "support/ScratchDir.h"
#include "tests/platform/RawPtyPeer.h"
#include "tests/platform/SysfsTree.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using test::RawPtyPeer;
using test::SysfsTree;
namespace fs = std::filesystem;

class PosixLine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(peer.SlavePath().empty());
    ASSERT_EQ(line.Open(peer.SlavePath()), 0);
    ASSERT_EQ(line.Configure(10400), 0);
  }

  // Reads `max` bytes under `timeouts`; returns the error and the time taken.
  std::pair<int, SteadyClock::duration> TimedRead(const SerialTimeouts& timeouts, uint32_t max,
                                                  Bytes& got) {
    EXPECT_EQ(line.SetTimeouts(timeouts), 0);
    got.assign(max, 0);
    uint32_t count = 0;
    const auto begin = SteadyClock::now();
    const int err = line.Read(got.data(), max, count);
    const auto took = SteadyClock::now() - begin;
    got.resize(count);
    return {err, took};
  }

  RawPtyPeer peer;
  PosixSerialLine line;
};

TEST_F(PosixLine, CarriesBytesBothWaysAtTheRateReadBack) {
  int32_t rate = 0;
  ASSERT_EQ(line.ReadRate(rate), 0);
  EXPECT_EQ(rate, 10400);
  EXPECT_EQ(line.RaiseDtr(), 0);  // no modem lines on a pseudo-terminal

  const Bytes frame = {0x84, 0x10, 0xF1, 0x31, 0x04, 0xFF, 0xFF, 0xB8, 0x00, 0x0A, 0x0D, 0x11};
  uint32_t written = 0;
  ASSERT_EQ(line.Write(frame.data(), static_cast<uint32_t>(frame.size()), written), 0);
  EXPECT_EQ(written, frame.size());
  EXPECT_EQ(peer.Receive(frame.size()), frame);  // raw: no byte translated

  peer.Send(frame);
  Bytes got;
  EXPECT_EQ(TimedRead({0, 0, 2000, 0, 0}, static_cast<uint32_t>(frame.size()), got).first, 0);
  EXPECT_EQ(got, frame);
}

TEST_F(PosixLine, PurgeIsSeenByThePeer) {
  int packetMode = 1;
  ASSERT_EQ(ioctl(peer.Fd(), TIOCPKT, &packetMode), 0);
  struct Case {
    unsigned flags;
    uint8_t status;
  } cases[] = {
      {purgeRxClear, TIOCPKT_FLUSHREAD},
      {purgeTxClear, TIOCPKT_FLUSHWRITE},
      {purgeTxAbort | purgeRxAbort | purgeTxClear | purgeRxClear,
       TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(line.Purge(c.flags), 0);
    const Bytes packet = peer.Receive(1, 500ms);
    ASSERT_EQ(packet.size(), 1u);
    EXPECT_EQ(packet[0], c.status);
  }
}

// A terminal used as the port is given back with the settings it had.
TEST(PosixLineTerminal, CloseRestoresTheSettingsItFound) {
  RawPtyPeer peer;
  ASSERT_FALSE(peer.SlavePath().empty());
  const int holder = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(holder, &before), 0);
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(holder, TCSANOW, &before), 0);

  PosixSerialLine line;
  ASSERT_EQ(line.Open(peer.SlavePath()), 0);
  ASSERT_EQ(line.Configure(10400), 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(holder, &raw), 0);
  EXPECT_EQ(raw.c_lflag & ICANON, 0u);  // raw while the port is in use
  line.Close();

  termios after{};
  ASSERT_EQ(tcgetattr(holder, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  ::close(holder);
}

TEST_F(PosixLine, PeerHangUpDuringAReadFailsPromptly) {
  std::thread pull([this] {
    std::this_thread::sleep_for(50ms);
    peer.Send({0x48});
    peer.HangUp();
  });
  Bytes got;
  const auto [err, took] = TimedRead({}, 10, got);  // would wait for ever
  pull.join();
  EXPECT_NE(err, 0);
  EXPECT_LT(took, 2000ms);
  // Later calls fail as well, without waiting.
  const auto [again, tookAgain] = TimedRead({0, 0, 5000, 0, 0}, 1, got);
  EXPECT_NE(again, 0);
  EXPECT_LT(tookAgain, 1000ms);
}

TEST(PosixLineOpen, MissingEmptyBusyAndClosed) {
  PosixSerialLine line;
  EXPECT_EQ(line.Open("/dev/offaccel-no-such-port"), ENOENT);
  EXPECT_EQ(line.Open(""), ENOENT);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.Open("/dev/null"), ENOTTY);  // not a serial port
  EXPECT_FALSE(line.IsOpen());

  RawPtyPeer peer;
  ASSERT_EQ(line.Open(peer.SlavePath()), 0);
  PosixSerialLine second;
  EXPECT_EQ(second.Open(peer.SlavePath()), EBUSY);
  EXPECT_FALSE(second.IsOpen());
  line.Close();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(second.Open(peer.SlavePath()), 0);  // free again once closed
}

// A pseudo-terminal stands in for the cable: a small tree gives its numbers
// an FTDI converter, and the name ttyUSB1 a CH340 there.
class PortInTree : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(peer.SlavePath().empty());
    struct stat st {};
    ASSERT_EQ(stat(peer.SlavePath().c_str(), &st), 0);
    ftdi = tree.AddUsb(st.st_rdev, "ttyUSB0",
                       {"1-1", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART"});
    SysfsTree::WriteText(ftdi / "latency_timer", "16");
    tree.AddUsb(makedev(188, 1), "ttyUSB1", {"1-2", "ch341", "1a86", "7523", "", "USB Serial"});
  }
  std::string Timer() const { return SysfsTree::ReadText(ftdi / "latency_timer"); }

  RawPtyPeer peer;
  test::ScratchDir dir;
  SysfsTree tree{fs::path(dir.Path()) / "sys"};
  fs::path ftdi;
};

// Opened through a link named like another port, or by a node whose name
// says something else, the port is the device the kernel gave it.
TEST_F(PortInTree, AdapterIsTheDeviceWhateverTheName) {
  const fs::path link = fs::path(dir.Path()) / "ttyUSB1";
  fs::create_symlink(peer.SlavePath(), link);
  for (const std::string& name : {link.string(), peer.SlavePath()}) {
    SCOPED_TRACE(name);
    PosixSerialLine line(tree.Root());
    ASSERT_EQ(line.Open(name), 0);
    EXPECT_EQ(AdapterIdentityText(line.Identify()),
              "ftdi_sio 0403:6001 FTDI FT232R USB UART latency 1ms");
  }
}

// Every attempt opens the port afresh: the timer is at 1 ms for each and back
// at 16 after each, the last one given back by the line's end.
TEST_F(PortInTree, LatencyTimerAtOneWhileOpenAndBackAtClose) {
  {
    PosixSerialLine line(tree.Root());
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_EQ(line.Open(peer.SlavePath()), 0);
      ASSERT_EQ(line.Configure(10400), 0);
      EXPECT_EQ(Timer(), "1");
      line.Close();
      EXPECT_EQ(Timer(), "16");
    }
    ASSERT_EQ(line.Open(peer.SlavePath()), 0);
    EXPECT_EQ(Timer(), "1");
  }
  EXPECT_EQ(Timer(), "16");
}

// On this machine's own tree a pseudo-terminal is named as one.
TEST(PosixLineIdentity, PseudoTerminalOnTheRealTree) {
  RawPtyPeer peer;
  PosixSerialLine line;
  ASSERT_EQ(line.Open(peer.SlavePath()), 0);
  EXPECT_EQ(line.Identify().kind, AdapterIdentity::Kind::PseudoTerminal);
}

}  // namespace
}  // namespace offaccel
