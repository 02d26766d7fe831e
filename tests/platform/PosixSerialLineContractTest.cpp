// The read rules of every line, on the POSIX port against a pseudo-terminal
// whose master side plays the peer, on the real clock.
#include <cerrno>
#include <memory>
#include <thread>

#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixSerialLine.h"
#include "tests/contract/RealClockSchedule.h"
#include "tests/contract/SerialLineContract.h"
#include "tests/platform/RawPtyPeer.h"

namespace offaccel::test {

class PosixSerialLineBackend {
 public:
  static std::string Unavailable() { return {}; }
  // Deadlines are taken on the monotonic clock inside the read: never early.
  static constexpr std::chrono::nanoseconds kEarly{0};
  static constexpr std::chrono::nanoseconds kLate = std::chrono::milliseconds(100);
  static constexpr bool kVirtualTime = false;
  static constexpr bool kWakesForThePeer = true;
  static constexpr int kNoSuchPort = ENOENT;
  static constexpr int kNotOpen = EBADF;

  SerialLine& Line() { return line_; }
  std::chrono::nanoseconds Now() { return clock_.Now(); }
  std::string Port() { return peer_.SlavePath(); }
  std::string MissingPort() { return "ttyNoSuchAdapter99"; }
  std::unique_ptr<SerialLine> NewLine(const std::string&) {
    return std::make_unique<PosixSerialLine>();
  }
  void Send(const std::vector<uint8_t>& bytes,
            const std::function<void(std::chrono::nanoseconds)>& sending) {
    sending(clock_.Now());
    peer_.Send(bytes);
  }
  // The pseudo-terminal hands bytes on from a kernel work queue.
  void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
  void At(std::chrono::nanoseconds at, std::function<void()> action) {
    schedule_.At(at, std::move(action));
  }

 private:
  PosixClock clock_;
  RawPtyPeer peer_;
  PosixSerialLine line_;
  RealClockSchedule schedule_{clock_};  // last: it ends before the line and the peer
};

INSTANTIATE_TYPED_TEST_SUITE_P(PosixSerialLineContract, SerialLineContract, PosixSerialLineBackend);

}  // namespace offaccel::test
