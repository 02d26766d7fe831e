#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/PosixSerialLine.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A pseudo-terminal pair: the test plays the adapter on the master side, the
// line under test opens the slave by its absolute path.
class PtyPeer {
 public:
  PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    termios tio{};
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
  }
  ~PtyPeer() { HangUp(); }

  const std::string& SlavePath() const { return slavePath_; }
  int Fd() const { return master_; }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What arrives within `wait`, up to `max` bytes.
  Bytes Receive(std::size_t max, std::chrono::milliseconds wait = 1000ms) {
    Bytes got;
    const auto end = SteadyClock::now() + wait;
    while (got.size() < max && SteadyClock::now() < end) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      uint8_t buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  void HangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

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

  PtyPeer peer;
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
  const auto [err, took] = TimedRead({0, 0, 2000, 0, 0}, static_cast<uint32_t>(frame.size()), got);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, frame);
  EXPECT_LT(took, 1000ms);  // returned at n bytes, not at the deadline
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
  // Bytes the peer sent before an input purge are gone.
  packetMode = 0;
  ASSERT_EQ(ioctl(peer.Fd(), TIOCPKT, &packetMode), 0);
  peer.Send({0x55, 0x08, 0x08});
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(line.Purge(purgeRxClear), 0);
  Bytes got;
  EXPECT_EQ(TimedRead({0, 0, 30, 0, 0}, 3, got).first, 0);
  EXPECT_TRUE(got.empty());
}

TEST_F(PosixLine, ReadEndsByIntervalAfterAByte) {
  peer.Send({0x55, 0x08});
  Bytes got;
  const auto [err, took] = TimedRead({60, 0, 0, 0, 0}, 10, got);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, (Bytes{0x55, 0x08}));
  EXPECT_GE(took, 60ms);
  EXPECT_LT(took, 2000ms);
}

TEST_F(PosixLine, ReadEndsAtTheTotalDeadlineWithNoByte) {
  struct Case {
    SerialTimeouts timeouts;
    uint32_t n;
    std::chrono::milliseconds atLeast;
  } cases[] = {
      {{0, 0, 80, 0, 0}, 4, 80ms},
      {{300, 15, 100, 5, 0}, 2, 130ms},  // 15 x n + 100, interval unused without a byte
      {{300, 15, 0, 5, 0}, 5, 75ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atLeast.count());
    Bytes got;
    const auto [err, took] = TimedRead(c.timeouts, c.n, got);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(got.empty());
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atLeast + 1500ms);
  }
}

TEST_F(PosixLine, TotalDeadlineEndsATrickleTheIntervalWouldNot) {
  // A byte every 20 ms never lets a 200 ms interval expire; the total does.
  std::thread trickle([this] {
    for (int i = 0; i < 12; ++i) {
      peer.Send({static_cast<uint8_t>(i)});
      std::this_thread::sleep_for(20ms);
    }
  });
  Bytes got;
  const auto [err, took] = TimedRead({200, 10, 50, 0, 0}, 10, got);  // 150 ms in all
  trickle.join();
  EXPECT_EQ(err, 0);
  EXPECT_GE(took, 150ms);
  EXPECT_FALSE(got.empty());
  EXPECT_LT(got.size(), 10u);
}

TEST_F(PosixLine, WithoutTimeoutsAReadWaitsForAllBytes) {
  std::thread late([this] {
    std::this_thread::sleep_for(60ms);
    peer.Send({0x01, 0x02});
    std::this_thread::sleep_for(60ms);
    peer.Send({0x03});
  });
  Bytes got;
  const auto [err, took] = TimedRead({}, 3, got);
  late.join();
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, (Bytes{0x01, 0x02, 0x03}));
  EXPECT_GE(took, 100ms);  // waited for the last byte, 120 ms after the thread began
}

// A peer that sends a byte every 30 ms keeps a read with a long total
// time-out going; a stop request ends it within 100 ms, with what came, and
// reads without any time-out stop as well.
TEST_F(PosixLine, StopRequestEndsALongReadWithWhatCame) {
  std::atomic<bool> stop{false};
  line.SetStopCheck([&] { return stop.load(); });
  for (const SerialTimeouts& timeouts : {SerialTimeouts{300, 15, 48000, 0, 0}, SerialTimeouts{}}) {
    stop = false;
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
      while (trickling) {
        peer.Send({0x5A});
        std::this_thread::sleep_for(30ms);
      }
    });
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      stop = true;
    });
    Bytes got;
    const auto [err, took] = TimedRead(timeouts, 200, got);
    trickling = false;
    trickle.join();
    stopper.join();
    EXPECT_EQ(err, 0);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);  // cut short, not the 48 s (or no end at all)
    EXPECT_GE(got.size(), 5u);
    EXPECT_LT(got.size(), 200u);
    ASSERT_EQ(line.Purge(purgeRxClear), 0);
  }
  line.SetStopCheck({});  // no check: the read runs to its time-out again
  Bytes got;
  stop = true;
  const auto [err, took] = TimedRead({0, 0, 150, 0, 0}, 10, got);
  EXPECT_EQ(err, 0);
  EXPECT_GE(took, 150ms);
}

// A terminal used as the port is given back with the settings it had.
TEST(PosixLineTerminal, CloseRestoresTheSettingsItFound) {
  PtyPeer peer;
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
  EXPECT_EQ(line.Open("ttyNoSuchAdapter99"), ENOENT);
  EXPECT_EQ(line.Open("/dev/offaccel-no-such-port"), ENOENT);
  EXPECT_EQ(line.Open(""), ENOENT);
  EXPECT_FALSE(line.IsOpen());
  int32_t rate = 0;
  uint32_t count = 0;
  uint8_t byte = 0;
  EXPECT_EQ(line.ReadRate(rate), EBADF);
  EXPECT_EQ(line.Read(&byte, 1, count), EBADF);
  EXPECT_EQ(line.Write(&byte, 1, count), EBADF);
  EXPECT_EQ(line.Open("/dev/null"), ENOTTY);  // not a serial port
  EXPECT_FALSE(line.IsOpen());

  PtyPeer peer;
  ASSERT_EQ(line.Open(peer.SlavePath()), 0);
  PosixSerialLine second;
  EXPECT_EQ(second.Open(peer.SlavePath()), EBUSY);
  EXPECT_FALSE(second.IsOpen());
  line.Close();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(second.Open(peer.SlavePath()), 0);  // free again once closed
}

}  // namespace
}  // namespace offaccel
