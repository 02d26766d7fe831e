// The read rules of every line, on the simulated adapter without an ECU on
// the virtual clock. Its peer is the adapter's own echo: what the test
// writes comes back one character time per byte after the transmit latency.
#include <algorithm>
#include <cerrno>
#include <memory>

#include "sim/NamedScenarios.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"
#include "tests/contract/SerialLineContract.h"

namespace offaccel::test {

class SimLineBackend {
 public:
  static std::string Unavailable() { return {}; }
  static constexpr std::chrono::nanoseconds kEarly{0};
  static constexpr std::chrono::nanoseconds kLate{0};
  static constexpr bool kVirtualTime = true;
  static constexpr bool kWakesForThePeer = false;
  static constexpr int kNoSuchPort = ENOENT;
  static constexpr int kNotOpen = EBADF;

  SerialLine& Line() { return *line_; }
  std::chrono::nanoseconds Now() { return clock_.Now(); }
  std::string Port() { return "SIM:noecu"; }
  std::string MissingPort() { return "SIM:nonsense"; }
  std::unique_ptr<SerialLine> NewLine(const std::string& port) {
    return MakeNamedSimLine(port, clock_);
  }
  // The peer's bytes are the echo of a write: they are on the line at once
  // and arrive while the test's next read waits.
  void Send(const std::vector<uint8_t>& bytes,
            const std::function<void(std::chrono::nanoseconds)>& sending) {
    uint32_t written = 0;
    EXPECT_EQ(line_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written), 0);
    EXPECT_EQ(written, bytes.size());
    sending(LastArrival());
  }
  void Settle() { clock_.WaitUntil(LastArrival()); }
  // The line foresees only its own echo: an action takes effect when the
  // read next wakes for a byte, a deadline or a stop check.
  void At(std::chrono::nanoseconds at, std::function<void()> action) {
    clock_.At(at, std::move(action));
  }

 private:
  std::chrono::nanoseconds LastArrival() {
    return std::max(clock_.Now(), static_cast<SimLine&>(*line_).LineFree());
  }

  VirtualClock clock_{0};
  std::unique_ptr<SerialLine> line_ = MakeNamedSimLine(Port(), clock_);
};

INSTANTIATE_TYPED_TEST_SUITE_P(SimLineContract, SerialLineContract, SimLineBackend);

}  // namespace offaccel::test
