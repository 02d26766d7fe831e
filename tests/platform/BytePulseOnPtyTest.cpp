// The byte pulse through the real POSIX port on a pseudo-terminal, on the
// real clock. A pseudo-terminal's drain returns at once, as ch341's does
// before the byte is on the wire; the rate must still go back only after the
// byte's own time. The peer plays an adapter whose break never reaches the
// line and an ECU that wakes only on the 0x00 byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "RawPtyPeer.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixSerialLine.h"
#include "support/FakeThreadPriority.h"
#include "support/NullPlatform.h"
#include "support/WorkerRig.h"
#include "worker/COMLib.h"

namespace offaccel::test {
namespace {

using Steady = std::chrono::steady_clock;

// Passes every call on and notes when the byte writes and rate changes began.
class StampingLine : public PosixSerialLine {
 public:
  int Configure(int32_t baud) override {
    Note("Configure " + std::to_string(baud));
    return PosixSerialLine::Configure(baud);
  }
  int Write(const uint8_t* src, uint32_t count, uint32_t& written) override {
    Note(count == 1 && src[0] == 0x00 ? "Write 00" : "Write");
    return PosixSerialLine::Write(src, count, written);
  }
  struct Call {
    std::string what;
    Steady::time_point at;
  };
  std::vector<Call> calls;

 private:
  void Note(std::string what) { calls.push_back({std::move(what), Steady::now()}); }
};

// Echoes every byte; answers StartCommunication only behind a 0x00.
class ByteWakeEcu {
 public:
  explicit ByteWakeEcu(RawPtyPeer& peer) : peer_(peer), thread_([this] { Run(); }) {}
  ~ByteWakeEcu() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    std::vector<uint8_t> frame;
    bool zeroSeen = false;
    while (!stop_) {
      const std::vector<uint8_t> bytes = peer_.Receive(64, std::chrono::milliseconds(10));
      if (bytes.empty()) continue;
      peer_.Send(bytes);
      for (const uint8_t b : bytes) {
        if (frame.empty() && b == 0x00) {
          zeroSeen = true;
          continue;
        }
        frame.push_back(b);
        if (frame.size() < 4 || frame.size() < 3u + (frame[0] & 0x3F) + 1) continue;
        if (frame[3] == 0x81 && zeroSeen) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
          peer_.Send({0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F, 0xBE});
        }
        frame.clear();
        zeroSeen = false;
      }
    }
  }

  RawPtyPeer& peer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(BytePulseOnPty, TheRateGoesBackOnlyAfterTheByteTime) {
  RawPtyPeer peer;
  ASSERT_FALSE(peer.SlavePath().empty());
  ByteWakeEcu ecu(peer);
  PosixClock clock;
  StampingLine line;
  FakeThreadPriority priority;
  FakeFileVersion version;
  TControlBlock ctl;
  SetUpDemoLink(ctl);
  ctl.Rto = 200;
  ctl.TiniHAdj = 2;
  ctl.PortName = str255(peer.SlavePath());
  COMLib worker(TWorkerPlatform{clock, line, priority, version});
  worker.Ctl = &ctl;
  worker.OpenPort();
  ASSERT_EQ(ctl.OsError.load(), 0);

  // The break brings the echo without a byte ahead of it and no answer.
  EXPECT_FALSE(worker.InitFast());
  // The byte wakes the ECU.
  EXPECT_TRUE(worker.InitFast());
  worker.ClosePort();

  const auto zero = std::find_if(line.calls.begin(), line.calls.end(),
                                 [](const auto& call) { return call.what == "Write 00"; });
  ASSERT_NE(zero, line.calls.end());
  ASSERT_NE(zero + 1, line.calls.end());
  EXPECT_EQ((zero + 1)->what, "Configure 10400");
  const auto restoredAfter = (zero + 1)->at - zero->at;
  // Ten bits at 360 bit/s: a lower bound, whatever the machine's load.
  EXPECT_GE(restoredAfter, std::chrono::nanoseconds(10 * 1'000'000'000LL / 360));
  std::printf("rate restored %.2f ms after the write of the 0x00 (the byte takes 27.78 ms)\n",
              std::chrono::duration<double, std::milli>(restoredAfter).count());
}

}  // namespace
}  // namespace offaccel::test
