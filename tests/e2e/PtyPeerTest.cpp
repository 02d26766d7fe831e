// The built module's real port code against a peer process side that plays
// adapter and ECU on the master side of a pseudo-terminal at 10400 bit/s.
// A pseudo-terminal ignores break, so the peer stands in for the line: it
// sends the pulse byte ahead of the echo of the fast-init request, and it
// takes the receive purge that ends the 5-baud address (seen in packet mode)
// as the moment to send the sync and key bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "support/RowName.h"
#include "worker/Cp1251.h"

namespace offaccel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class PtyPeer {
 public:
  // `dropAtService`: close the pseudo-terminal (an adapter pulled out) right
  // after echoing the first request with this service byte; 0 = never.
  // `trickleAtService`: instead of answering the request with this service
  // byte, send one noise byte every 30 ms until the next request comes.
  explicit PtyPeer(uint8_t dropAtService = 0, uint8_t trickleAtService = 0)
      : dropAt_(dropAtService), trickleAt_(trickleAtService) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int one = 1;
    ioctl(master_, TIOCPKT, &one);
    slavePath_ = ptsname(master_);
    // Held open so that the master side sees no hang-up between attempts.
    holder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    Drop();
  }
  const std::string& SlavePath() const { return slavePath_; }
  bool Dropped() const { return dropped_; }
  bool Trickled() const { return trickled_; }

 private:
  void Drop() {
    if (holder_ >= 0) close(holder_);
    if (master_ >= 0) close(master_);
    holder_ = master_ = -1;
  }

  void Send(std::vector<uint8_t> bytes) {
    if (master_ >= 0) (void)!write(master_, bytes.data(), bytes.size());
  }

  void Answer(std::vector<uint8_t> data) {
    std::this_thread::sleep_for(25ms);  // P2
    std::vector<uint8_t> frame = {static_cast<uint8_t>(0x80 + data.size()), 0xF1, 0x10};
    frame.insert(frame.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
    frame.push_back(sum);
    Send(frame);
  }

  void OnFrame(const std::vector<uint8_t>& frame) {
    const uint8_t service = frame[3];
    std::vector<uint8_t> echo;
    if (service == 0x81) echo.push_back(0x00);  // the receive side of the wake-up pulse
    echo.insert(echo.end(), frame.begin(), frame.end());
    Send(echo);
    trickling_ = trickleAt_ != 0 && service == trickleAt_;
    if (trickling_) {
      lastTrickle_ = Clock::now();
      trickled_ = true;
      return;
    }
    if (dropAt_ != 0 && service == dropAt_) {
      std::this_thread::sleep_for(50ms);
      dropped_ = true;
      Drop();
      return;
    }
    switch (service) {
      case 0x81:
        Answer({0xC1, 0xEA, 0x8F});
        break;
      case 0x3E:
        Answer({0x7E});
        break;
      case 0x31:
      case 0x32:
      case 0x33:
        Answer({static_cast<uint8_t>(service + 0x40), frame[4]});
        break;
      case 0x82:
        Answer({0xC2});
        break;
      default:
        break;
    }
  }

  void OnData(const uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (awaitInvertedKw2_) {
        awaitInvertedKw2_ = false;
        Send({data[i]});  // echo of the tester's inverted KW2
        std::this_thread::sleep_for(30ms);
        Send({static_cast<uint8_t>(~0x10)});
        continue;
      }
      pending_.push_back(data[i]);
      const std::size_t length = 3 + (pending_[0] & 0x3F) + 1;
      if (pending_.size() >= 4 && pending_.size() == length) {
        const std::vector<uint8_t> frame = pending_;
        pending_.clear();
        OnFrame(frame);
        if (master_ < 0) return;
      }
    }
  }

  void Run() {
    uint8_t buffer[512];
    while (!stop_ && master_ >= 0) {
      if (trickling_ && Clock::now() - lastTrickle_ >= 30ms) {
        Send({0x00});
        lastTrickle_ = Clock::now();
      }
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (buffer[0] == TIOCPKT_DATA) {
        OnData(buffer + 1, static_cast<std::size_t>(n - 1));
      } else if (buffer[0] & TIOCPKT_FLUSHREAD) {
        // The port's open purges too; the purge after the 5-baud address
        // comes two seconds after anything else.
        const auto now = Clock::now();
        if (now - lastFlush_ > 1500ms && lastFlush_ != Clock::time_point{}) {
          Send({0x55, 0x08, 0x08});
          awaitInvertedKw2_ = true;
        }
        lastFlush_ = now;
        pending_.clear();
      }
    }
  }

  uint8_t dropAt_;
  uint8_t trickleAt_;
  bool trickling_ = false;
  Clock::time_point lastTrickle_{};
  std::atomic<bool> trickled_{false};
  int master_ = -1;
  int holder_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dropped_{false};
  std::vector<uint8_t> pending_;
  bool awaitInvertedKw2_ = false;
  Clock::time_point lastFlush_{};
};

std::string RunModule(const DeviceDir& dir, const std::string& port, ProcessResult& run) {
  run = RunProcess({ModuleBinary(), "--headless", port, "01", dir.Arg()},
                   {"XDG_RUNTIME_DIR=" + dir.Root().string()}, 90s);
  const std::filesystem::path trace = dir.TraceFile();
  return trace.empty() ? std::string() : ReadBytes(trace);
}

struct WakeUpCase {
  const char* name;
  const char* protoFlags;
  const char* wakeUpLine;
};
void PrintTo(const WakeUpCase& row, std::ostream* os) {
  *os << row.name;
}

class PtyPeerModule : public testing::TestWithParam<WakeUpCase> {};

TEST_P(PtyPeerModule, LearnsThroughTheRealPortCode) {
  PtyPeer peer;
  ASSERT_FALSE(peer.SlavePath().empty());
  DeviceDir dir;
  dir.WriteDevIni(std::string("10400\r\n100\r\n0\r\n10\r\n25\r\n25\r\n") + GetParam().protoFlags +
                  "\r\n10\r\nF1\r\n0010\r\n");

  ProcessResult run;
  const std::string trace = RunModule(dir, peer.SlavePath(), run);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(trace.find("Open " + peer.SlavePath() + " Baud=10400 RTO=200 P4=10 DTR=ON\r\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(GetParam().wakeUpLine), std::string::npos) << trace;
  EXPECT_NE(trace.find("     RxD:82 F1 10 73 04 FA \r\n"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(WakeUps, PtyPeerModule,
                         testing::Values(WakeUpCase{"Fast", "09", ": Fast Init OK\r\n"},
                                         WakeUpCase{"FiveBaud", "05", ": 5Baud Init OK\r\n"}),
                         RowName());

TEST(PtyPeerModule, AdapterPulledOutMidExchangeEndsCleanly) {
  PtyPeer peer(0x32);
  ASSERT_FALSE(peer.SlavePath().empty());
  DeviceDir dir;
  dir.WriteDevIni();

  const auto started = Clock::now();
  ProcessResult run;
  const std::string trace = RunModule(dir, peer.SlavePath(), run);
  const auto took = Clock::now() - started;

  EXPECT_TRUE(peer.Dropped());
  ASSERT_FALSE(run.timedOut);
  // The read fails instead of hanging; the next attempts find no port.
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  EXPECT_NE(trace.find(": Input/output error\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(": No such file or directory\r\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("TxD(" + Utf8ToCp1251("Эхо") + "):82 10 F1 33"), std::string::npos);
  EXPECT_NE(trace.find(Utf8ToCp1251(": Завершение работы модуля\r\n")), std::string::npos);
  EXPECT_LT(took, 20s) << "the failed read must end at once, not by a time-out";
  EXPECT_EQ(dir.ReadFile("dev.set").size(), 16u);
}

// An ECU that sends a byte every 30 ms keeps the exchange read going for its
// whole 48.1 s; a stop (the automation mode's Exit) must not wait for it.
TEST(PtyPeerModule, StopDuringATrickledLongReadClosesAtOnce) {
  PtyPeer peer(0, 0x31);
  ASSERT_FALSE(peer.SlavePath().empty());
  DeviceDir dir;
  dir.WriteDevIni();
  const std::string output = (dir.Root() / "module.out").string();
  const std::vector<std::string> argv =
      InPrivateNetwork({ModuleBinary(), "--headless", peer.SlavePath(), "01", dir.Arg()});
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  const auto deadline = Clock::now() + 20s;
  while (!peer.Trickled() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(peer.Trickled()) << ReadBytes(output);
  std::this_thread::sleep_for(500ms);  // well inside the read
  ::kill(pid, SIGTERM);
  const auto stopped = Clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < stopped + 60s) {
    std::this_thread::sleep_for(5ms);
  }
  const auto took = Clock::now() - stopped;
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::cout << "closed " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the stop\n";
  EXPECT_LT(took, 2s);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << ReadBytes(output);  // begun, not confirmed
  const std::string trace = ReadBytes(dir.TraceFile());
  EXPECT_NE(trace.find("TxD(" + Utf8ToCp1251("Эхо") + "):81 10 F1 82 04"), std::string::npos)
      << trace;  // the stop request still went out
  EXPECT_NE(trace.find(Utf8ToCp1251(": Завершение работы модуля\r\n")), std::string::npos);
  EXPECT_EQ(dir.ReadFile("dev.set").size(), 16u);
}

}  // namespace
}  // namespace offaccel::test
